// The on-device decoder for push to talk: phrases spoken by flite's four voices, fed at the pace
// of a microphone, then released. For our search settings and, as the baseline in the same run,
// pocketsphinx's defaults: the model load (a cold first hold waits for it; a prewarmed one does
// not), the time from release to the final transcript (median and 95th percentile), the real-time
// factor of decoding the same audio as fast as possible, and the word error rate.
//
// Usage: bench_voice_recognition [--phrases FILE]   (one phrase a line; default: a built-in set)

#include <QCoreApplication>
#include <QProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "PhraseMeasures.h"
#include "fakes/platform/FlitePhrase.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "support/EventLoop.h"
#include "support/TaskOutcome.h"

namespace {

using namespace kestrin;
using Search = PocketsphinxSpeechRecognizer::Search;

// Sixteen phrases, four lines of four; with the four voices taken by index, each voice speaks four
// of them.
const QStringList defaultPhrases = {
    "what time is it",        "open the settings window", "turn up the volume",   "send a message to the team",
    "close all windows",      "read the first paragraph", "go to the next page",  "show me the weather",
    "open the browser",       "find the file",            "play some music",      "stop the timer",
    "how are you today",      "call my mother",           "save the document",    "the quick brown fox",
};
// Clip i is rendered with voices[i % 4], so the voices take turns: phrase 0 by slt, 1 by rms, 4 by
// slt again.
const QStringList voices = {"slt", "rms", "awb", "kal16"};

// A phrase's reference text and its audio, which every duration in this file counts at 16000
// samples a second.
struct Clip {
  QString text;
  std::vector<std::int16_t> samples;
};

// What one hold yields: the joined final text and the milliseconds from finish() until onFinished
// fired or the wait gave up.
struct Hold {
  QString text;
  double releaseToFinalMs = 0;
};

// Feeds samples in 1024-sample blocks; paced: at the microphone's rate. Returns the final text
// and the time from finish() to the end of the run.
Hold runHold(SpeechRecognizing& recognizer, const std::vector<std::int16_t>& samples, bool paced) {
  // Shared pointers because the handlers capture them by value: if the recognizer keeps its copies
  // of the handlers past this call, they still point at live values.
  auto text = std::make_shared<QString>();
  auto done = std::make_shared<bool>(false);
  SpeechRecognizing::Handlers handlers;
  handlers.onResult = [text](SpeechRecognitionResult r) {
    // Only non-empty final results count, joined by single spaces; finals "open the" then
    // "browser" give "open the browser", and partial results are dropped.
    if (r.isFinal && !r.text.isEmpty()) *text = text->isEmpty() ? r.text : *text + " " + r.text;
  };
  handlers.onFinished = [done] { *done = true; };
  auto run = recognizer.startRun(handlers);
  std::thread feeder([&] {
    for (std::size_t i = 0; i < samples.size(); i += 1024) {
      run->appendSamples(samples.data() + i, std::min<std::size_t>(1024, samples.size() - i));
      // 1024 samples at 16000 a second last 64 ms, so this sleep keeps the feed at real time.
      if (paced) std::this_thread::sleep_for(std::chrono::microseconds(64000));
    }
  });
  if (paced) {
    // The predicate is always false, so the event loop simply runs for the audio's length in ms
    // (samples / 16: 32000 samples give 2000 ms), delivering the recognizer's events while the
    // feeder plays.
    test::runUntil([] { return false; }, std::chrono::milliseconds(std::int64_t(samples.size() / 16)));
  }
  // Joining first means finish() follows the last appended block, so the timer below covers only
  // release to final.
  feeder.join();
  QElapsedTimer t;
  t.start();
  run->finish();
  // The 60 s cap bounds a run whose onFinished never arrives; that wait is then what gets
  // reported.
  test::runUntil([&] { return *done; }, std::chrono::seconds(60));
  return {*text, double(t.nsecsElapsed()) / 1e6};
}

// Resident memory of this process in MB.
double residentMB() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

// One search setting's results; when the model fails to load, only residentMB and loadMs are
// filled and the rest stay 0.
struct Figures {
  double residentMB = 0;
  double loadMs = 0, firstReleaseMs = 0, p50 = 0, p95 = 0, rtf = 0, wer = 0;
  int falseFromNoise = 0, falseFromSilence = 0;
};

// Holds with nothing to recognise: white noise at a few volumes, and silence.
struct QuietClips {
  std::vector<std::vector<std::int16_t>> noise, silence;
};

// Loads a recognizer, then makes three passes over it in order: paced holds for latency and error
// rate, unpaced holds for the real-time factor, and unpaced holds of noise and silence for false
// transcripts.
Figures measure(Search search, const std::vector<Clip>& clips, const QuietClips& quiet) {
  Figures f;
  const double before = residentMB();
  QElapsedTimer t;
  t.start();
  // Construction and prepare() both fall inside the timer and the memory difference, so both count
  // as the model load.
  PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::defaultModelDirectory(), search);
  const QString failure = test::runTask(recognizer.prepare("en-US"));
  f.loadMs = double(t.nsecsElapsed()) / 1e6;
  f.residentMB = residentMB() - before;
  if (!failure.isEmpty()) {
    std::fprintf(stderr, "model: %s\n", qPrintable(failure));
    return f;
  }
  std::vector<double> releases;
  int errors = 0, words = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Hold h = runHold(recognizer, clips[i].samples, true);
    // The first hold comes after prepare() has finished, which is why it counts as prewarmed.
    if (i == 0) f.firstReleaseMs = h.releaseToFinalMs;
    releases.push_back(h.releaseToFinalMs);
    int n = 0;
    // Errors and word counts are summed over all clips before dividing, so a longer phrase weighs
    // more: 3 errors over 60 words give 5.0 %.
    errors += bench::wordErrors(clips[i].text, h.text, &n);
    words += n;
  }
  f.p50 = bench::percentile(releases, 0.5);
  f.p95 = bench::percentile(releases, 0.95);
  f.wer = words ? 100.0 * errors / words : 0;
  double audio = 0, busy = 0;
  for (const Clip& c : clips) {
    QElapsedTimer r;
    r.start();
    // busy covers the whole hold, feeding and finishing included; 2 s of it over 40 s of audio
    // gives a factor of 0.05.
    runHold(recognizer, c.samples, false);
    busy += double(r.nsecsElapsed()) / 1e9;
    audio += double(c.samples.size()) / 16000.0;
  }
  f.rtf = busy / audio;
  // Any non-empty final text from noise or silence counts as one false transcript.
  for (const auto& samples : quiet.noise)
    if (!runHold(recognizer, samples, false).text.isEmpty()) ++f.falseFromNoise;
  for (const auto& samples : quiet.silence)
    if (!runHold(recognizer, samples, false).text.isEmpty()) ++f.falseFromSilence;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::optional<QStringList> chosen = bench::phrasesFromArguments(app.arguments(), defaultPhrases);
  // An empty optional ends the run with status 2 before anything is rendered.
  if (!chosen) return 2;
  const QStringList& phrases = *chosen;

  // The rendered WAV files live here and are removed with it when main returns.
  QTemporaryDir dir;
  std::vector<Clip> clips;
  double audio = 0;
  for (qsizetype i = 0; i < phrases.size(); ++i) {
    auto wav = test::renderPhrase(dir.path(), QString::number(i), phrases[i], voices[i % voices.size()]);
    if (!wav) {
      std::fprintf(stderr, "flite or sox failed for \"%s\"\n", qPrintable(phrases[i]));
      return 2;
    }
    clips.push_back({phrases[i], test::readWavSamples(*wav)});
    audio += double(clips.back().samples.size()) / 16000.0;
  }
  std::printf("%lld phrases, %.1f s of speech, voices slt rms awb kal16 in turn\n\n", (long long)clips.size(), audio);

  QuietClips quiet;
  // Four volumes times five clips give 20 two-second noise holds, rendered mono, 16-bit, at 16000
  // Hz to match the speech.
  for (const char* volume : {"0.02", "0.05", "0.1", "0.2"}) {
    for (int i = 0; i < 5; ++i) {
      const QString wav = dir.filePath(QStringLiteral("noise-%1-%2.wav").arg(volume).arg(i));
      QProcess::execute("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", "2", "whitenoise", "vol", volume});
      quiet.noise.push_back(test::readWavSamples(wav));
    }
  }
  // Five silence holds of 32000 zero samples, 2 s each.
  for (int i = 0; i < 5; ++i) quiet.silence.push_back(std::vector<std::int16_t>(16000 * 2, 0));

  // Both settings run in one process on the same clips, ours first; each recognizer is destroyed
  // when its measure() returns.
  const Figures ours = measure(Search::QuickFinal, clips, quiet);
  const Figures base = measure(Search::Defaults, clips, quiet);
  std::printf("%-44s %14s %14s\n", "", "ours", "defaults");
  std::printf("%-44s %11.0f ms %11.0f ms\n", "model load (a cold first hold waits for it)", ours.loadMs, base.loadMs);
  std::printf("%-44s %11.0f MB %11.0f MB\n", "resident memory the loaded model adds", ours.residentMB,
              base.residentMB);
  std::printf("%-44s %11.0f ms %11.0f ms\n", "first hold, release to final (prewarmed)", ours.firstReleaseMs,
              base.firstReleaseMs);
  std::printf("%-44s %11.0f ms %11.0f ms\n", "release to final, median", ours.p50, base.p50);
  std::printf("%-44s %11.0f ms %11.0f ms\n", "release to final, p95", ours.p95, base.p95);
  std::printf("%-44s %14.3f %14.3f\n", "real-time factor (decode time / audio)", ours.rtf, base.rtf);
  std::printf("%-44s %12.1f %% %12.1f %%\n", "word error rate", ours.wer, base.wer);
  std::printf("%-44s %11d/%zu %11d/%zu\n", "transcripts from noise (vol 0.02-0.2)", ours.falseFromNoise,
              quiet.noise.size(), base.falseFromNoise, quiet.noise.size());
  std::printf("%-44s %11d/%zu %11d/%zu\n", "transcripts from silence", ours.falseFromSilence, quiet.silence.size(),
              base.falseFromSilence, quiet.silence.size());
  return 0;
}
