#pragma once
// A transcription provider whose sessions the test drives: it records what reached each session
// and fires the session's callbacks when told. Opening a session can be held at a gate, to play
// audio or a release while it opens, or made to fail.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "support/OneShot.h"
#include "voice/recorder/ZindoTranscriptionProvider.h"

namespace kestrin::test {

class FakeTranscriptionSession final : public ZindoStreamingTranscriptionSession {
 public:
  ZindoTranscriptionProvider::TextHandler onUpdate;
  ZindoTranscriptionProvider::TextHandler onFinal;
  ZindoTranscriptionProvider::ErrorHandler onError;
  std::vector<AudioPCMBuffer> appended;
  int finalRequests = 0;
  int cancels = 0;

  double finalTranscriptFallbackDelaySeconds() const override { return 1.8; }
  void appendAudioBuffer(const AudioPCMBuffer& buffer) override { appended.push_back(buffer); }
  void requestFinalTranscript() override { ++finalRequests; }
  void cancel() override { ++cancels; }

  void update(const QString& text) { onUpdate(text); }
  void final(const QString& text) { onFinal(text); }
  void error(const QString& text) { onError(std::make_exception_ptr(std::runtime_error(text.toStdString()))); }
};

class FakeTranscriptionProvider final : public ZindoTranscriptionProvider {
 public:
  int prewarmCalls = 0;
  // Set: the next session opens only when the gate is opened.
  bool holdNextOpen = false;
  std::optional<std::exception_ptr> nextFailure;
  std::vector<std::shared_ptr<FakeTranscriptionSession>> sessions;
  std::vector<QStringList> keyterms;

  QString displayName() const override { return QStringLiteral("Fake Engine"); }
  bool requiresSpeechRecognitionPermission() const override { return false; }
  Task<void> prewarm() override {
    ++prewarmCalls;
    co_return;
  }

  // Lets the held open go on.
  void openGate() {
    if (!gates_.empty()) {
      gates_.front().send(true);
      gates_.pop_front();
    }
  }

  Task<std::shared_ptr<ZindoStreamingTranscriptionSession>> startStreamingSession(
      QStringList terms, TextHandler onTranscriptUpdate, TextHandler onFinalTranscriptReady,
      ErrorHandler onError) override {
    keyterms.push_back(terms);
    auto session = std::make_shared<FakeTranscriptionSession>();
    session->onUpdate = std::move(onTranscriptUpdate);
    session->onFinal = std::move(onFinalTranscriptReady);
    session->onError = std::move(onError);
    if (holdNextOpen) {
      holdNextOpen = false;
      auto [sender, receiver] = makeOneShot<bool>();
      gates_.push_back(std::move(sender));
      co_await receiver.wait();
    }
    if (nextFailure) {
      std::exception_ptr failure = *nextFailure;
      nextFailure.reset();
      std::rethrow_exception(failure);
    }
    sessions.push_back(session);
    co_return session;
  }

 private:
  std::deque<OneShotSender<bool>> gates_;
};

}  // namespace kestrin::test
