// Push to talk through the whole path, as a user holds it: Control+Alt pressed and released through
// XTest, the XKB shortcut monitor, capture from the virtual microphone, the recorder and the
// on-device recogniser. For each phrase (spoken by flite with two voices into the microphone
// during the hold): the time from the key release reaching the X server to the final transcript on
// the main thread (median, 95th percentile, how many came only through the recorder's fallback),
// and the word error rate. Also: holds of silence and of noise that delivered a transcript, the
// first hold while the model still loads (cold) next to a prewarmed one, and, as the baseline
// measured in the same run, the time from the release to the monitor's release event.
// Needs the headless desktop session (scripts/bench.sh starts one), flite, sox and paplay.
//
// Usage: bench_voice_hold [--phrases FILE]   (one phrase a line; default: a built-in set of 30)

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "PhraseMeasures.h"
#include "fakes/platform/FlitePhrase.h"
#include "platform/display/X11ModifierMonitor.h"
#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "platform/speech/PulseAudioCapture.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"
#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"
#include "voice/recorder/ZindoDictationManager.h"

// Xlib last: its macros (Bool, Status, CursorShape) break Qt headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace kestrin;
using namespace std::chrono_literals;
using Shortcut = ZindoPushToTalkShortcut;

const QStringList defaultPhrases = {
    "what time is it",         "open the settings window",  "turn up the volume",     "send a message to the team",
    "close all windows",       "read the first paragraph",  "go to the next page",    "show me the weather",
    "open the browser",        "find the file",             "play some music",        "stop the timer",
    "how are you today",       "call my mother",            "save the document",      "the quick brown fox",
    "open a new tab",          "what is the git status",    "make the text bigger",   "scroll down a little",
    "search for hotels",       "mute the sound",            "take a screenshot",      "copy this line",
    "start a new chat",        "show my calendar",          "reply to the last email", "undo the last change",
    "open the downloads folder", "set a timer for ten minutes"};
const QStringList voices = {"slt", "rms"};

using SteadyClock = std::chrono::steady_clock;

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The microphone, with the time its last stop() began and returned, and the time each start took
// to open it.
class TimedCapture final : public AudioCapturing {
 public:
  Task<StartResult> start(QString deviceId, int blockFrames, BufferHandler handler, std::stop_token giveUp) override {
    return timed(inner_.start(std::move(deviceId), blockFrames, std::move(handler), std::move(giveUp)), &opening,
                 SteadyClock::now());
  }
  void stop() override {
    stopBegan = SteadyClock::now();
    inner_.stop();
    stopEnded = SteadyClock::now();
  }
  SteadyClock::time_point stopBegan, stopEnded;
  // Start to the microphone open, of each start that opened it.
  std::vector<double> opening;

 private:
  static Task<StartResult> timed(Task<StartResult> start, std::vector<double>* opening, SteadyClock::time_point began) {
    StartResult result = co_await std::move(start);
    if (result.status == StartStatus::Started) opening->push_back(msBetween(began, SteadyClock::now()));
    co_return result;
  }

  PulseAudioCapture inner_;
};

// The recorder wired to the shortcut monitor as the coordinator does, and the keys pressed
// through XTest on a display connection of its own.
class Rig {
 public:
  Rig() {
    display_ = XOpenDisplay(nullptr);
    recorder = std::make_unique<ZindoDictationManager>(
        provider_, capture_, [] { return QString(); },
        [this](std::stop_token token) { return permissions_.hasMicrophonePermission(token); });
    QObject::connect(&monitor_, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition,
                     [this](Shortcut::TaggedShortcutTransition t) {
                       if (t.kind != Shortcut::ShortcutKind::command) return;
                       if (t.transition == Shortcut::ShortcutTransition::pressed) {
                         spawn(recorder->startPushToTalkFromKeyboardShortcut(
                             {}, [](const QString&) {},
                             [this](const QString& text) {
                               transcript = text;
                               deliveredAt = SteadyClock::now();
                               deliveredAtMs = double(clock_.nsecsElapsed()) / 1e6;
                             },
                             {}));
                       } else if (t.transition == Shortcut::ShortcutTransition::released) {
                         releaseSeenAt = SteadyClock::now();
                         releaseSeenAtMs = double(clock_.nsecsElapsed()) / 1e6;
                         recorder->stopPushToTalkFromKeyboardShortcut();
                       }
                     });
    monitor_.start();
    clock_.start();
  }
  ~Rig() {
    monitor_.stop();
    recorder.reset();
    destroyAllSpawned();
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  const std::vector<double>& microphoneOpening() const { return capture_.opening; }

  // Where the time between the release event and the transcript went.
  struct Stages {
    double eventToStopMs = -1;      // the main thread from the release event to stopping the microphone
    double stopMs = -1;             // stopping the microphone (its last block handed over)
    double backlogMs = -1;          // finish() asked for until the decoder reached it (audio queued before)
    double finalDecodeMs = -1;      // the end of the utterance and its final hypothesis
    double toMainMs = -1;           // the final result posted until the transcript on the main thread
  };
  struct Result {
    std::optional<QString> transcript;
    double releaseToTranscriptMs = -1;
    double releaseToEventMs = -1;
    std::optional<Stages> stages;
  };
  // Holds Control+Alt while wav plays into the microphone and lets go afterMs after it has played
  // (or holds for quietMs of silence).
  Result hold(const std::optional<QString>& wav, int quietMs = 1500, int afterMs = 300) {
    transcript.reset();
    deliveredAtMs = releaseSeenAtMs = -1;
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    test::runUntil([&] { return recorder->isRecordingFromKeyboardShortcut(); }, 20s);
    if (wav) {
      QProcess paplay;
      paplay.start("paplay", {"--latency-msec=50", "--device=" + QString::fromUtf8(qgetenv("KESTRIN_MIC_FEED")), *wav});
      test::runUntil([&] { return paplay.state() == QProcess::NotRunning; }, 30s);
      test::runUntil([] { return false; }, std::chrono::milliseconds(afterMs));
    } else {
      test::runUntil([] { return false; }, std::chrono::milliseconds(quietMs));
    }
    key(XK_Alt_L, false);
    const double releasedAtMs = double(clock_.nsecsElapsed()) / 1e6;
    key(XK_Control_L, false);
    test::runUntil([&] { return !recorder->isDictationInProgress() && releaseSeenAtMs >= 0; }, 10s);
    test::runUntil([] { return false; }, 400ms);  // anything late shows
    Result r;
    r.transcript = transcript;
    if (transcript) r.releaseToTranscriptMs = deliveredAtMs - releasedAtMs;
    if (releaseSeenAtMs >= 0) r.releaseToEventMs = releaseSeenAtMs - releasedAtMs;
    const auto finish = recognizer_->lastFinishTimings();
    if (transcript && releaseSeenAtMs >= 0 && finish.ended > releaseSeenAt) {
      r.stages = Stages{msBetween(releaseSeenAt, capture_.stopBegan), msBetween(capture_.stopBegan, capture_.stopEnded),
                        msBetween(finish.requested, finish.started), msBetween(finish.started, finish.ended),
                        msBetween(finish.ended, deliveredAt)};
    }
    return r;
  }

  std::unique_ptr<ZindoDictationManager> recorder;
  std::optional<QString> transcript;
  double deliveredAtMs = -1;
  double releaseSeenAtMs = -1;
  SteadyClock::time_point releaseSeenAt, deliveredAt;

 private:
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  X11ModifierMonitor keyboard_;
  GlobalPushToTalkShortcutMonitor monitor_{keyboard_};
  TimedCapture capture_;
  LinuxPermissionChecker permissions_;
  std::shared_ptr<PocketsphinxSpeechRecognizer> recognizer_ = std::make_shared<PocketsphinxSpeechRecognizer>();
  std::shared_ptr<ZindoTranscriptionProvider> provider_ =
      std::make_shared<SpeechAnalyzerTranscriptionProvider>(recognizer_);
  QElapsedTimer clock_;
};

}  // namespace

// The load average over the last minute, as /proc says it.
double loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double loadBefore = loadAverage();
  const std::optional<QStringList> chosen = bench::phrasesFromArguments(app.arguments(), defaultPhrases);
  if (!chosen) return 1;
  const QStringList& phrases = *chosen;
  QTemporaryDir dir;
  std::vector<std::pair<QString, QString>> clips;  // phrase, wav
  for (const QString& voice : voices) {
    for (qsizetype i = 0; i < phrases.size(); ++i) {
      auto wav = test::renderPhrase(dir.path(), voice + QString::number(i), phrases[i], voice);
      if (!wav) {
        std::fprintf(stderr, "flite or sox failed for \"%s\"\n", qPrintable(phrases[i]));
        return 1;
      }
      clips.emplace_back(phrases[i], *wav);
    }
  }
  const QString noise = dir.filePath("noise.wav");
  QProcess::execute("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", noise, "synth", "2", "whitenoise", "vol", "0.05"});

  Rig rig;
  if (!rig.ready()) {
    std::fprintf(stderr, "no X display (run inside the desktop session)\n");
    return 1;
  }
  // The first hold starts while the model still loads.
  const Rig::Result cold = rig.hold(clips.front().second);
  const Rig::Result warm = rig.hold(clips.front().second);

  // KESTRIN_BENCH_DETAIL=1 lists every hold: its time and what was heard.
  const bool detail = qEnvironmentVariableIsSet("KESTRIN_BENCH_DETAIL");
  std::vector<double> latencies, events;
  std::vector<double> eventToStop, stopping, backlog, finalDecode, toMain;
  int words = 0, errors = 0, missing = 0, fallbacks = 0;
  for (const auto& [phrase, wav] : clips) {
    const Rig::Result r = rig.hold(wav);
    int n = 0;
    const int wrong = bench::wordErrors(phrase, r.transcript.value_or(QString()), &n);
    errors += wrong;
    words += n;
    if (detail)
      std::printf("  %5.1f ms  %d wrong  \"%s\" heard as \"%s\"\n", r.releaseToTranscriptMs, wrong, qPrintable(phrase),
                  qPrintable(r.transcript.value_or(QStringLiteral("(nothing)"))));
    if (!r.transcript) ++missing;
    if (r.releaseToTranscriptMs >= 0) latencies.push_back(r.releaseToTranscriptMs);
    if (r.releaseToTranscriptMs >= 1000) ++fallbacks;  // the live fallback fires at 1.8 s
    if (r.releaseToEventMs >= 0) events.push_back(r.releaseToEventMs);
    if (r.stages) {
      eventToStop.push_back(r.stages->eventToStopMs);
      stopping.push_back(r.stages->stopMs);
      backlog.push_back(r.stages->backlogMs);
      finalDecode.push_back(r.stages->finalDecodeMs);
      toMain.push_back(r.stages->toMainMs);
    }
  }
  // Let go soon after the last word: the end of the utterance then falls after the release.
  std::vector<double> promptLatencies;
  for (std::size_t i = 0; i < std::min<std::size_t>(20, clips.size()); ++i) {
    const Rig::Result r = rig.hold(clips[i].second, 0, 100);
    if (r.releaseToTranscriptMs >= 0) promptLatencies.push_back(r.releaseToTranscriptMs);
  }
  int falseFromSilence = 0, falseFromNoise = 0;
  for (int i = 0; i < 5; ++i) {
    if (rig.hold(std::nullopt).transcript) ++falseFromSilence;
    if (rig.hold(noise).transcript) ++falseFromNoise;
  }

  std::printf("push to talk through the whole path: %zu holds (%lld phrases x %lld voices)\n", clips.size(),
              static_cast<long long>(phrases.size()), static_cast<long long>(voices.size()));
  std::printf("  load average (1 min): %.2f at the start, %.2f at the end\n", loadBefore, loadAverage());
  std::printf("  %-52s %8s %8s\n", "", "median", "p95");
  std::printf("  %-52s %6.1f ms %6.1f ms\n", "baseline: key release to the monitor's release event",
              bench::percentile(events, 0.5), bench::percentile(events, 0.95));
  std::printf("  %-52s %6.1f ms %6.1f ms   (goal: p95 <= 50 ms)\n", "key release to the final transcript",
              bench::percentile(latencies, 0.5), bench::percentile(latencies, 0.95));
  std::printf("  %-52s %6.1f ms %6.1f ms   (%zu holds)\n", "the same, let go 0.1 s after the phrase",
              bench::percentile(promptLatencies, 0.5), bench::percentile(promptLatencies, 0.95), promptLatencies.size());
  std::printf("  where it went (of %zu holds let go 0.3 s after the phrase):\n", finalDecode.size());
  const std::pair<const char*, const std::vector<double>*> stages[] = {
      {"    release event to stopping the microphone", &eventToStop},
      {"    stopping the microphone", &stopping},
      {"    decoder reaching the end (audio queued before it)", &backlog},
      {"    end of the utterance, final hypothesis", &finalDecode},
      {"    final result to the transcript on the main thread", &toMain}};
  for (const auto& [label, values] : stages)
    std::printf("  %-52s %6.1f ms %6.1f ms\n", label, bench::percentile(*values, 0.5), bench::percentile(*values, 0.95));
  // The first start also connects to the server; the later ones record through that connection.
  const std::vector<double> opening(rig.microphoneOpening().begin() + std::min<std::size_t>(1, rig.microphoneOpening().size()),
                                    rig.microphoneOpening().end());
  std::printf("  %-52s %6.1f ms %6.1f ms   (first, connecting: %.1f ms)\n", "capture start to the microphone open",
              bench::percentile(opening, 0.5), bench::percentile(opening, 0.95),
              rig.microphoneOpening().empty() ? -1.0 : rig.microphoneOpening().front());
  std::printf("  holds that ended only through the fallback: %d, holds with no transcript: %d\n", fallbacks, missing);
  std::printf("  word error rate: %.1f %% (%d errors in %d words)\n", words ? 100.0 * errors / words : 0.0, errors,
              words);
  std::printf("  transcripts from 5 silent holds: %d, from 5 noise holds: %d\n", falseFromSilence, falseFromNoise);
  std::printf("  first hold while the model loads (cold): %.1f ms release to transcript (\"%s\")\n",
              cold.releaseToTranscriptMs, qPrintable(cold.transcript.value_or(QStringLiteral("none"))));
  std::printf("  the same phrase prewarmed (warm):        %.1f ms release to transcript (\"%s\")\n",
              warm.releaseToTranscriptMs, qPrintable(warm.transcript.value_or(QStringLiteral("none"))));
  return 0;
}
