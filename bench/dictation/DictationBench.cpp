// System dictation as a user holds it: Control+Shift held through XTest while flite says "what
// time is it" into the virtual microphone, the coordinator and system dictation as the
// application builds them (X11 clipboard, XTest paste, AT-SPI, the clean-up turn on the pinned
// Codex offline against the mock model, which answers at once), into the GTK fixture's entry.
//
// Latency, per dictation: the key release to the raw text visible in the entry (goal: p95 under
// 400 ms, recognition included), next to its baseline, the release to the final transcript
// (recognition alone, from the controller's diagnostic line); and the release to the cleaned text
// in place, next to its baseline, the clean-up turn alone (formatMs).
//
// Reliability: N dictations in a row with a slow clipboard requester present (a program that
// fetches every new clipboard a moment after it changed, as clipboard managers do) and, every
// second dictation, the user switching to a decoy window right after the release. Counted:
// clipboards lost (the other program's clipboard not back afterwards), texts pasted into a window
// other than the captured target (the decoy's entry changed), wrong texts in the target, and stuck
// modifiers (any modifier still down afterwards); all must be 0. The baseline is the same counts
// over the latency phase, without the requester or the switch.
//
// Usage: bench_dictation [--runs N] [--latency-runs M]   (defaults 100 and 20)
// Needs the headless desktop session (scripts/bench.sh starts one), flite, paplay and xclip.

#include <QApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/DictationDesktopRig.h"
#include "support/FixtureApp.h"
#include "voice/PhraseMeasures.h"

// Xlib last: its macros break Qt headers included after it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

using namespace kestrin;
using namespace kestrin::test;
using kestrin::bench::percentile;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The moment the controller logged the final transcript, from its diagnostic line.
SteadyClock::time_point g_transcriptAt;
QtMessageHandler g_previousHandler = nullptr;
void diagHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("systemDictation: final transcript"))) g_transcriptAt = SteadyClock::now();
  if (type != QtDebugMsg && g_previousHandler) g_previousHandler(type, context, message);
}

// A GTK fixture whose lines are stamped with the time they arrived.
class StampedApp {
 public:
  explicit StampedApp(QStringList args = {}) {
    process_.setProgram(fixturePath("kestrin-gtk-fixture"));
    process_.setArguments(std::move(args));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine())
        lines.push_back({QString::fromUtf8(process_.readLine()).trimmed(), SteadyClock::now()});
    });
    process_.start();
  }
  ~StampedApp() {
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(3000);
  }
  qint64 pid() const { return process_.processId(); }
  std::optional<SteadyClock::time_point> when(const QString& line, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].first == line) return lines[i].second;
    return std::nullopt;
  }
  QString lastEntry() const {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->first.startsWith("entry: ") || it->first == "entry:") return it->first;
    return {};
  }
  int entryLines() const {
    return int(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.first.startsWith("entry:"); }));
  }
  std::vector<std::pair<QString, SteadyClock::time_point>> lines;

 private:
  QProcess process_;
};

struct Figures {
  std::vector<double> releaseToRaw, releaseToTranscript, releaseToCleaned, formatMs;
  int clipboardsLost = 0, pastedElsewhere = 0, wrongText = 0, stuckModifiers = 0, failed = 0, runs = 0;
};

ClipboardItem otherProgramsItem() {
  return {{"UTF8_STRING", QByteArray("copied earlier"), {}, 8}, {"text/html", QByteArray("<i>copied</i>"), {}, 8}};
}

unsigned heldModifiers(Display* display) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  return state.mods;
}

// One dictation into the target; the decoy takes the focus right after the release when switchAway.
void dictateOnce(DictationDesktopRig& rig, StampedApp& target, StampedApp& decoy, X11Clipboard& owner,
                 Display* display, const QString& wav, bool switchAway, Figures& f) {
  ++f.runs;
  runTask(owner.write({otherProgramsItem()}));
  rig.activate(target.pid());
  rig.waitForActive(target.pid(), 5s);
  runUntil([] { return false; }, 200ms);
  const std::size_t from = target.lines.size();
  const int decoyEntries = decoy.entryLines();
  const int finishedBefore = rig.analytics.dictationsFinished();
  g_transcriptAt = {};
  const auto released = rig.dictate(wav);
  if (switchAway) rig.activate(decoy.pid());
  const bool done = released && rig.waitForDictations(finishedBefore + 1, 30s);
  runUntil([] { return false; }, 300ms);
  if (!done) {
    ++f.failed;
    std::fprintf(stderr, "run %d: no dictation ended (%s)\n", f.runs, qPrintable(target.lastEntry()));
  } else {
    const auto raw = target.when("entry: what time is it", from);
    const auto cleaned = target.when("entry: What time is it.", from);
    if (raw) f.releaseToRaw.push_back(msBetween(*released, *raw));
    if (g_transcriptAt != SteadyClock::time_point{}) f.releaseToTranscript.push_back(msBetween(*released, g_transcriptAt));
    if (cleaned) f.releaseToCleaned.push_back(msBetween(*released, *cleaned));
    if (const auto e = rig.analytics.last<KestrinAnalyticsEvent::SystemDictationInserted>()) f.formatMs.push_back(double(e->formatMs));
    if (target.lastEntry() != "entry: What time is it." && target.lastEntry() != "entry: what time is it") {
      ++f.wrongText;
      std::fprintf(stderr, "run %d: the entry holds \"%s\"\n", f.runs, qPrintable(target.lastEntry()));
    }
  }
  if (decoy.entryLines() != decoyEntries) {
    ++f.pastedElsewhere;
    std::fprintf(stderr, "run %d: the decoy got \"%s\"\n", f.runs, qPrintable(decoy.lastEntry()));
  }
  const auto items = rig.clipboardItems();
  if (items.size() != 1 || items[0] != otherProgramsItem()) {
    ++f.clipboardsLost;
    std::fprintf(stderr, "run %d: the clipboard was not put back\n", f.runs);
  }
  if (heldModifiers(display) != 0) {
    ++f.stuckModifiers;
    std::fprintf(stderr, "run %d: modifiers 0x%x still down\n", f.runs, heldModifiers(display));
    xdotool({"keyup", "Control_L", "Shift_L", "Alt_L"});
  }
  // An empty entry for the next run (no selection left behind: that would be an edit).
  rig.activate(target.pid());
  rig.waitForActive(target.pid(), 5s);
  xdotool({"key", "ctrl+a", "BackSpace"});
  runUntil([&] { return target.lastEntry() == "entry:"; }, 2s);
}

void printLatency(const char* name, const std::vector<double>& v, const char* baseName, const std::vector<double>& base) {
  std::printf("%-44s p50 %7.0f ms  p95 %7.0f ms  (n=%zu)   baseline %-34s p50 %7.0f ms  p95 %7.0f ms\n", name,
              percentile(v, 0.50), percentile(v, 0.95), v.size(), baseName, percentile(base, 0.50), percentile(base, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  // Where the fixture, the offline launch script and the agent are, as the tests are told.
  ::setenv("KESTRIN_SOURCE_DIR", KESTRIN_BENCH_SOURCE_DIR, 0);
  ::setenv("KESTRIN_BUILD_DIR", KESTRIN_BENCH_BUILD_DIR, 0);
  if (std::string(KESTRIN_BENCH_CODEX).size()) ::setenv("KESTRIN_CODEX", KESTRIN_BENCH_CODEX, 0);
  QLoggingCategory::setFilterRules(QStringLiteral("kestrin.voice.debug=true"));
  g_previousHandler = qInstallMessageHandler(diagHandler);
  QApplication app(argc, argv);
  int runs = 100;
  int latencyRuns = 20;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--runs") runs = args[i + 1].toInt();
    if (args[i] == "--latency-runs") latencyRuns = args[i + 1].toInt();
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  DictationDesktopRig rig;
  X11Clipboard owner;
  const QString wav = rig.phrase("time", "what time is it");
  if (!rig.repoOk || wav.isEmpty()) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  StampedApp decoy;
  rig.waitForActive(decoy.pid());
  runUntil([&] { return decoy.when("ready").has_value(); }, 15s);
  StampedApp target;
  rig.waitForActive(target.pid());
  runUntil([&] { return target.when("ready").has_value(); }, 15s);
  runUntil([] { return false; }, 1s);
  // GTK selects the entry's text with the focus: start empty, so no dictation is an edit.
  xdotool({"key", "ctrl+a", "BackSpace"});
  runUntil([&] { return target.lastEntry() == "entry:"; }, 2s);

  // A warm-up dictation: the recogniser's model and the clean-up agent's first start.
  Figures warmup;
  dictateOnce(rig, target, decoy, owner, display, wav, false, warmup);

  Figures quiet;
  for (int i = 0; i < latencyRuns; ++i) dictateOnce(rig, target, decoy, owner, display, wav, false, quiet);

  // The slow requester: fetches the clipboard's text a moment after every poll, as clipboard
  // managers do, so the pasted text is fetched by someone besides the target.
  QProcess requester;
  requester.start("bash", {"-c", "while :; do sleep 0.15; timeout 2 xclip -o -selection clipboard -t UTF8_STRING "
                                 ">/dev/null 2>&1; done"});
  requester.waitForStarted();
  Figures busy;
  for (int i = 0; i < runs; ++i) dictateOnce(rig, target, decoy, owner, display, wav, i % 2 == 1, busy);
  requester.kill();
  requester.waitForFinished(3000);

  std::printf("\nsystem dictation, \"what time is it\", %d + %d dictations\n", latencyRuns, runs);
  printLatency("release to raw text visible (goal p95<400)", quiet.releaseToRaw, "release to transcript",
               quiet.releaseToTranscript);
  printLatency("release to cleaned text in place", quiet.releaseToCleaned, "clean-up turn alone (formatMs)",
               quiet.formatMs);
  printLatency("  same with the slow requester: raw", busy.releaseToRaw, "release to transcript",
               busy.releaseToTranscript);
  std::printf("\nreliability                         with slow requester and switches (n=%d)   baseline (n=%d)\n",
              busy.runs, quiet.runs);
  std::printf("clipboards lost                     %5d   %5d\n", busy.clipboardsLost, quiet.clipboardsLost);
  std::printf("texts pasted into another window    %5d   %5d\n", busy.pastedElsewhere, quiet.pastedElsewhere);
  std::printf("wrong text in the target            %5d   %5d\n", busy.wrongText, quiet.wrongText);
  std::printf("stuck modifiers                     %5d   %5d\n", busy.stuckModifiers, quiet.stuckModifiers);
  std::printf("dictations that never ended         %5d   %5d\n", busy.failed, quiet.failed);
  XCloseDisplay(display);
  destroyAllSpawned();
  const bool clean = busy.clipboardsLost + busy.pastedElsewhere + busy.stuckModifiers == 0;
  return clean ? 0 : 2;
}
