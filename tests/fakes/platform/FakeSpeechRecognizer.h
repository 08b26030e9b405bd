#pragma once
// A recogniser whose results the test hands out: runs record the samples they got and report
// what the test tells them to, on the main thread like the real one. With hearsEveryRunAs set,
// every run hears that text: its finish() reports it as the final result and then finishes, posted
// to the main thread as the real one does. A run is never still finishing unless the test says so.

#include <memory>
#include <optional>
#include <vector>

#include "platform/speech/SpeechRecognizing.h"
#include "support/MainThread.h"

namespace kestrin::test {

class FakeSpeechRecognizer final : public SpeechRecognizing {
 public:
  struct RunRecord {
    Handlers handlers;
    std::vector<std::int16_t> samples;
    int finishCalls = 0;
    bool cancelled = false;
    // Set by the test: the run is still working towards its last result, and how many samples it
    // has taken in (all it was given unless set).
    bool finishing = false;
    std::optional<std::uint64_t> takenIn;
    void result(const QString& text, bool isFinal) {
      if (!cancelled && handlers.onResult) handlers.onResult({text, isFinal});
    }
    void finished() {
      if (!cancelled && handlers.onFinished) handlers.onFinished();
    }
    void error(const QString& text) {
      if (!cancelled && handlers.onError) handlers.onError(text);
    }
  };

  QStringList supported{QStringLiteral("en-US")};
  QStringList installed{QStringLiteral("en-US")};
  AssetStatus status = AssetStatus::Installed;
  QString prepareFailure;
  int prepareCalls = 0;
  std::optional<QString> hearsEveryRunAs;
  std::vector<std::shared_ptr<RunRecord>> runs;

  QString supportedLocaleEquivalent(const QString& locale) const override {
    for (const QString& s : supported)
      if (s.section('-', 0, 0) == QString(locale).replace('_', '-').section('-', 0, 0)) return s;
    return {};
  }
  QStringList supportedLocales() const override { return supported; }
  QStringList installedLocales() const override { return installed; }
  AssetStatus assetStatus(const QString&) const override { return status; }
  Task<QString> prepare(QString) override {
    ++prepareCalls;
    co_return prepareFailure;
  }
  std::unique_ptr<SpeechRecognitionRun> startRun(Handlers handlers) override {
    auto record = std::make_shared<RunRecord>();
    record->handlers = std::move(handlers);
    runs.push_back(record);
    return std::make_unique<Run>(record, hearsEveryRunAs);
  }

 private:
  class Run final : public SpeechRecognitionRun {
   public:
    Run(std::shared_ptr<RunRecord> r, std::optional<QString> heard) : r_(std::move(r)), heard_(std::move(heard)) {}
    void appendSamples(const std::int16_t* s, std::size_t n) override { r_->samples.insert(r_->samples.end(), s, s + n); }
    void finish() override {
      ++r_->finishCalls;
      if (!heard_ || r_->finishCalls > 1) return;
      postToMain([r = r_, text = *heard_] {
        r->result(text, true);
        r->finished();
      });
    }
    void cancel() override { r_->cancelled = true; }
    bool isFinishing() const override { return r_->finishing && !r_->cancelled; }
    std::uint64_t samplesTakenIn() const override { return r_->takenIn.value_or(r_->samples.size()); }

   private:
    std::shared_ptr<RunRecord> r_;
    std::optional<QString> heard_;
  };
};

}  // namespace kestrin::test
