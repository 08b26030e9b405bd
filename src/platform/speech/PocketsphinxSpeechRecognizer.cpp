#include "platform/speech/PocketsphinxSpeechRecognizer.h"

#include <pocketsphinx.h>

#include <QFileInfo>
#include <QLocale>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "support/JobQueue.h"
#include "support/MainThread.h"
#include "support/OneShot.h"

#ifndef KESTRIN_POCKETSPHINX_MODEL_DIR
#define KESTRIN_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace kestrin {

namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const QString englishLocale = QStringLiteral("en-US");

// What a run reports to and how far it has come. The handlers and the two flags after them are
// the main thread's; the worker writes the atomics.
struct RunState {
  SpeechRecognitionRun::Handlers handlers;
  bool cancelled = false;
  // onFinished has run.
  bool finished = false;
  // The samples the decoder has taken in.
  std::atomic<std::uint64_t> takenIn{0};
  // The run ended without its last report: another run took the decoder, or it never started.
  std::atomic<bool> dropped{false};
};

void postResult(const std::shared_ptr<RunState>& state, SpeechRecognitionResult result) {
  postToMain([state, result] {
    if (!state->cancelled && state->handlers.onResult) state->handlers.onResult(result);
  });
}

void postFinished(const std::shared_ptr<RunState>& state) {
  postToMain([state] {
    state->finished = true;
    if (!state->cancelled && state->handlers.onFinished) state->handlers.onFinished();
  });
}

void postError(const std::shared_ptr<RunState>& state, QString text) {
  postToMain([state, text] {
    if (!state->cancelled && state->handlers.onError) state->handlers.onError(text);
  });
}

QString hypothesis(ps_decoder_t* decoder) {
  int32 score = 0;
  const char* hyp = ps_get_hyp(decoder, &score);
  return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
}

// Counts the voiced frames of the audio: frames loud enough to be heard whose normalised
// autocorrelation peaks at a pitch between 62 and 500 Hz, as a voice does. Hiss, fans and
// microphone noise have no pitch; the acoustic model still matches them to fricatives ("if",
// "fife"), with scores as good as speech gets, since the decoder's scores are relative to the
// best-matching sound of each frame.
class VoicingCounter {
 public:
  void reset() {
    window_.clear();
    voiced_ = 0;
  }
  int voicedFrames() const { return voiced_; }

  void add(const std::int16_t* samples, std::size_t count) {
    window_.insert(window_.end(), samples, samples + count);
    while (window_.size() >= frameSamples) {
      if (isVoiced(window_.data())) ++voiced_;
      window_.erase(window_.begin(), window_.begin() + hopSamples);
    }
  }

 private:
  static constexpr std::size_t frameSamples = 512, hopSamples = 256;
  static constexpr std::size_t minLag = 32, maxLag = 256;  // 500 Hz down to 62.5 Hz at 16 kHz

  static bool isVoiced(const std::int16_t* x) {
    double energy = 0;
    for (std::size_t i = 0; i < frameSamples; ++i) energy += double(x[i]) * x[i];
    if (energy / frameSamples < 200.0 * 200.0) return false;  // quieter than -44 dBFS: not heard
    double best = 0;
    for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
      double cross = 0, head = 0, tail = 0;
      for (std::size_t i = 0; i + lag < frameSamples; ++i) {
        cross += double(x[i]) * x[i + lag];
        head += double(x[i]) * x[i];
        tail += double(x[i + lag]) * x[i + lag];
      }
      if (head > 0 && tail > 0) best = std::max(best, cross / std::sqrt(head * tail));
    }
    return best >= 0.6;
  }

  std::vector<std::int16_t> window_;
  int voiced_ = 0;
};

// An utterance with fewer voiced frames than this (0.1 s) holds no speech: its hypothesis is noise.
constexpr int minVoicedFrames = 6;

// The final hypothesis of an ended utterance; nothing for an utterance without a voice in it.
QString finalHypothesis(ps_decoder_t* decoder, int voicedFrames) {
  int32 score = 0;
  const char* hyp = ps_get_hyp(decoder, &score);
  QString text = hyp ? QString::fromUtf8(hyp).trimmed() : QString();
  if (text.isEmpty()) return text;
  if (qEnvironmentVariableIsSet("KESTRIN_SPEECH_SCORES")) {
    const int frames = std::max(1, ps_get_n_frames(decoder));
    std::fprintf(stderr, "speech score: \"%s\" frames=%d score/frame=%.1f voiced=%d\n", qPrintable(text), frames,
                 double(score) / frames, voicedFrames);
  }
  return voicedFrames >= minVoicedFrames ? text : QString();
}

}  // namespace

struct PocketsphinxSpeechRecognizer::Engine {
  struct Job {
    enum class Kind { Load, Start, Audio, Finish, Cancel } kind;
    std::uint64_t run = 0;
    std::vector<std::int16_t> samples;
    std::shared_ptr<RunState> state;
    std::optional<OneShotSender<QString>> loaded;
  };

  Engine(QString dir, Search how) : modelDirectory(std::move(dir)), search(how) {
    thread = std::thread([this] { loop(); });
  }
  ~Engine() {
    jobs.stop(JobQueue<Job>::Rest::drop);
    thread.join();
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }

  void push(Job job) { jobs.push(std::move(job)); }

  void loop() {
    while (std::optional<Job> job = jobs.next()) {
      // Audio that queued up while the decoder was busy is taken in one go, with one partial
      // result at its end instead of one for each block that is already out of date.
      const auto moreOfTheRun = [&job](const Job& next) {
        return next.kind == Job::Kind::Audio && next.run == job->run;
      };
      while (job->kind == Job::Kind::Audio) {
        const std::optional<Job> more = jobs.nextIf(moreOfTheRun);
        if (!more) break;
        job->samples.insert(job->samples.end(), more->samples.begin(), more->samples.end());
      }
      handle(*job);
    }
  }

  void load() {
    if (decoder || !loadError.isEmpty()) return;
    const QByteArray hmm = (modelDirectory + "/en-us/en-us").toUtf8();
    const QByteArray lm = (modelDirectory + "/en-us/en-us.lm.bin").toUtf8();
    const QByteArray dict = (modelDirectory + "/en-us/cmudict-en-us.dict").toUtf8();
    // Without the flat-lexicon pass and with the best-path search the word error rate stays that
    // of the defaults, while the end of an utterance is decoded several times faster.
    // A quarter of a second of silence (not the default half) ends an utterance: the hush after the
    // last word is the dearest audio to search (nothing matches it well, so the beams stop
    // pruning), and people let go of the keys a few tenths of a second after speaking, so the
    // final result is mostly ready by then. The word error rate stays the same.
    const bool quick = search == Search::QuickFinal;
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                         dict.constData(), "-fwdflat", quick ? "no" : "yes", "-bestpath", "yes", "-vad_postspeech",
                         quick ? "25" : "50", "-logfn", "/dev/null", nullptr);
    if (config) decoder = ps_init(config);
    if (!decoder) loadError = QStringLiteral("the speech model could not be loaded from ") + modelDirectory;
    else loadedFlag = true;
  }

  void endCurrent(bool report) {
    if (!current) return;
    ps_end_utt(decoder);
    if (report) {
      postResult(currentState, {finalHypothesis(decoder, voicing.voicedFrames()), true});
      postFinished(currentState);
    } else {
      currentState->dropped = true;
    }
    current = 0;
    currentState.reset();
  }

  void handle(Job& job) {
    switch (job.kind) {
      case Job::Kind::Load:
        load();
        if (job.loaded) job.loaded->send(loadError);
        return;
      case Job::Kind::Start:
        endCurrent(false);
        if (!decoder) {
          job.state->dropped = true;
          postError(job.state, QStringLiteral("the speech model is not loaded."));
          return;
        }
        if (ps_start_utt(decoder) < 0) {
          job.state->dropped = true;
          postError(job.state, QStringLiteral("the speech decoder could not start."));
          return;
        }
        current = job.run;
        currentState = job.state;
        voicing.reset();
        heardSpeech = false;
        lastPartial.clear();
        return;
      case Job::Kind::Audio: {
        if (job.run != current) return;
        // Fed in the microphone's block size, so that a pause ends its utterance as it would have
        // had the decoder kept up.
        for (std::size_t at = 0; at < job.samples.size(); at += feedSamples) {
          const std::size_t n = std::min(feedSamples, job.samples.size() - at);
          ps_process_raw(decoder, job.samples.data() + at, n, FALSE, FALSE);
          voicing.add(job.samples.data() + at, n);
          currentState->takenIn += n;
          const bool inSpeech = ps_get_in_speech(decoder);
          if (inSpeech) heardSpeech = true;
          if (!inSpeech && heardSpeech) {
            // A pause after speech: that utterance is final, and a new one begins.
            ps_end_utt(decoder);
            postResult(currentState, {finalHypothesis(decoder, voicing.voicedFrames()), true});
            ps_start_utt(decoder);
            heardSpeech = false;
            lastPartial.clear();
          }
        }
        // One partial result for the whole batch: the ones in between would be out of date. None
        // before a voice is heard: the words the model matches to noise are no transcript.
        if (voicing.voicedFrames() < minVoicedFrames) return;
        QString partial = hypothesis(decoder);
        if (partial != lastPartial) {
          lastPartial = partial;
          postResult(currentState, {partial, false});
        }
        return;
      }
      case Job::Kind::Finish:
        if (job.run != current) {
          if (job.state) job.state->dropped = true;
          return;
        }
        finishStartedNs = nowNs();
        endCurrent(true);
        finishEndedNs = nowNs();
        return;
      case Job::Kind::Cancel:
        if (job.run == current) endCurrent(false);
        return;
    }
  }

  const QString modelDirectory;
  const Search search;
  JobQueue<Job> jobs;
  std::thread thread;
  std::atomic<bool> loadedFlag{false};
  // When the last finish() was asked for, reached the decoder and had its final result.
  std::atomic<std::int64_t> finishRequestedNs{0}, finishStartedNs{0}, finishEndedNs{0};
  std::atomic<std::uint64_t> nextRun{1};

  // The worker's own.
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  QString loadError;
  std::uint64_t current = 0;
  std::shared_ptr<RunState> currentState;
  bool heardSpeech = false;
  VoicingCounter voicing;
  QString lastPartial;
  // What one call to the decoder takes: the recorder's block at 16 kHz.
  static constexpr std::size_t feedSamples = 1024;
};

namespace {

class PocketsphinxRun final : public SpeechRecognitionRun {
 public:
  PocketsphinxRun(std::shared_ptr<PocketsphinxSpeechRecognizer::Engine> engine, std::uint64_t id,
                  std::shared_ptr<RunState> state)
      : engine_(std::move(engine)), id_(id), state_(std::move(state)) {}
  ~PocketsphinxRun() override { cancel(); }

  void appendSamples(const std::int16_t* samples, std::size_t count) override {
    using Job = PocketsphinxSpeechRecognizer::Engine::Job;
    engine_->push(Job{Job::Kind::Audio, id_, std::vector<std::int16_t>(samples, samples + count), {}, {}});
  }
  void finish() override {
    using Job = PocketsphinxSpeechRecognizer::Engine::Job;
    if (ended_) return;
    ended_ = true;
    engine_->finishRequestedNs = nowNs();
    engine_->push(Job{Job::Kind::Finish, id_, {}, state_, {}});
  }
  void cancel() override {
    using Job = PocketsphinxSpeechRecognizer::Engine::Job;
    if (state_->cancelled) return;
    state_->cancelled = true;
    engine_->push(Job{Job::Kind::Cancel, id_, {}, {}, {}});
  }
  bool isFinishing() const override {
    return ended_ && !state_->finished && !state_->cancelled && !state_->dropped.load();
  }
  std::uint64_t samplesTakenIn() const override { return state_->takenIn.load(); }

 private:
  std::shared_ptr<PocketsphinxSpeechRecognizer::Engine> engine_;
  std::uint64_t id_;
  std::shared_ptr<RunState> state_;
  bool ended_ = false;
};

}  // namespace

QString PocketsphinxSpeechRecognizer::defaultModelDirectory() {
  return QStringLiteral(KESTRIN_POCKETSPHINX_MODEL_DIR);
}

PocketsphinxSpeechRecognizer::PocketsphinxSpeechRecognizer(QString modelDirectory, Search search)
    : modelDirectory_(std::move(modelDirectory)), engine_(std::make_shared<Engine>(modelDirectory_, search)) {}

PocketsphinxSpeechRecognizer::~PocketsphinxSpeechRecognizer() = default;

QString PocketsphinxSpeechRecognizer::supportedLocaleEquivalent(const QString& locale) const {
  // The model is US English; every English locale is served by it.
  return QLocale(QString(locale).replace('-', '_')).language() == QLocale::English ? englishLocale : QString();
}

QStringList PocketsphinxSpeechRecognizer::supportedLocales() const { return {englishLocale}; }

QStringList PocketsphinxSpeechRecognizer::installedLocales() const {
  return modelFilesPresent() ? QStringList{englishLocale} : QStringList{};
}

SpeechRecognizing::AssetStatus PocketsphinxSpeechRecognizer::assetStatus(const QString& locale) const {
  if (supportedLocaleEquivalent(locale).isEmpty()) return AssetStatus::Unsupported;
  return modelFilesPresent() ? AssetStatus::Installed : AssetStatus::Supported;
}

bool PocketsphinxSpeechRecognizer::modelFilesPresent() const {
  return QFileInfo(modelDirectory_ + "/en-us/en-us/mdef").isFile() &&
         QFileInfo(modelDirectory_ + "/en-us/en-us.lm.bin").isFile() &&
         QFileInfo(modelDirectory_ + "/en-us/cmudict-en-us.dict").isFile();
}

Task<QString> PocketsphinxSpeechRecognizer::prepare(QString locale) {
  if (supportedLocaleEquivalent(locale).isEmpty()) co_return QStringLiteral("the locale is not supported.");
  if (engine_->loadedFlag) co_return QString();
  auto [sender, receiver] = makeOneShot<QString>();
  engine_->push(Engine::Job{Engine::Job::Kind::Load, 0, {}, {}, std::move(sender)});
  std::optional<QString> answer = co_await receiver.wait();
  co_return answer ? *answer : QStringLiteral("the speech model could not be loaded.");
}

PocketsphinxSpeechRecognizer::FinishTimings PocketsphinxSpeechRecognizer::lastFinishTimings() const {
  return {std::chrono::steady_clock::time_point(std::chrono::nanoseconds(engine_->finishRequestedNs.load())),
          std::chrono::steady_clock::time_point(std::chrono::nanoseconds(engine_->finishStartedNs.load())),
          std::chrono::steady_clock::time_point(std::chrono::nanoseconds(engine_->finishEndedNs.load()))};
}

std::unique_ptr<SpeechRecognitionRun> PocketsphinxSpeechRecognizer::startRun(Handlers handlers) {
  auto state = std::make_shared<RunState>();
  state->handlers = std::move(handlers);
  const std::uint64_t id = engine_->nextRun++;
  engine_->push(Engine::Job{Engine::Job::Kind::Start, id, {}, state, {}});
  return std::make_unique<PocketsphinxRun>(engine_, id, state);
}

}  // namespace kestrin
