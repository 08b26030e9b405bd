// Measures what an idle coordinator costs: a CompanionManager with the real Linux permission
// checks (fakes for voice, overlay and cues) runs its permission poll for 60 s, and the program
// prints, for the first poll and for the idle time after it, how many polls ran, how many X
// connections were opened and threads started, and the process's CPU time.
//   bash scripts/desktop-session.sh run -- build/bench/coordinator/bench_idle_coordinator [seconds]
// Connections and threads are counted where they are made (xcb_connect and pthread_create are
// wrapped in this program), so short-lived ones count as well.

#include <dlfcn.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "core/coordinator/CompanionManager.h"
#include "core/stores/KestrinMemoryStore.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "fakes/voice/FakeAudioFeedback.h"
#include "fakes/voice/FakeDictationManager.h"
#include "fakes/core/FakeOverlayWindowManager.h"
#include "fakes/voice/FakeShortcutMonitor.h"
#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/system/DefaultsStore.h"
#include "support/ConsoleLine.h"
#include "support/Spawn.h"

namespace {

// Cumulative totals bumped by the two wrappers below and read by sample(). They are atomic because
// connections and threads can be made on any thread, not only the one running the event loop.
std::atomic<int> xConnectionsOpened{0};
std::atomic<int> threadsStarted{0};

}  // namespace

// Defined in the program itself, so a call to xcb_connect that the dynamic linker resolves reaches
// this definition first. It counts the call, then forwards it to the next definition in lookup
// order.
extern "C" xcb_connection_t* xcb_connect(const char* displayname, int* screenp) {
  using Real = xcb_connection_t* (*)(const char*, int*);
  // Looked up once, on the first call, as a function-local static. RTLD_NEXT skips this program's
  // own definition, so the wrapper cannot end up calling itself.
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "xcb_connect"));
  xConnectionsOpened.fetch_add(1);
  return real(displayname, screenp);
}

// Same wrapping for threads. The count includes threads Qt or a library start for this process,
// not just the checker's, which is why the checker's own count is printed beside it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  threadsStarted.fetch_add(1);
  return real(thread, attr, start, arg);
}

namespace kestrin {
namespace {

// The real checks, counting how often the coordinator polls the screen.
class CountingPermissionChecker final : public PermissionChecking {
 public:
  // Keeps a reference, so the wrapped checker must outlive this one; in run both are locals,
  // declared inner first.
  explicit CountingPermissionChecker(PermissionChecking& inner) : inner_(inner) {}
  // Bumped once per screen-recording query. The bench counts these as polls; the other three
  // checks are passed through uncounted.
  int screenReads = 0;

  Task<bool> hasAccessibilityPermission(std::stop_token token) override {
    return inner_.hasAccessibilityPermission(std::move(token));
  }
  Task<bool> hasScreenRecordingPermission(std::stop_token token) override {
    ++screenReads;
    return inner_.hasScreenRecordingPermission(std::move(token));
  }
  Task<bool> hasMicrophonePermission(std::stop_token token) override {
    return inner_.hasMicrophonePermission(std::move(token));
  }
  Task<ScreenContentProbeResult> captureScreenContentProbe(std::stop_token token) override {
    return inner_.captureScreenContentProbe(std::move(token));
  }

 private:
  PermissionChecking& inner_;
};

// Runs the event loop until done() or the limit, asleep while nothing happens.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  QTimer tick;
  // The 50 ms tick wakes the WaitForMoreEvents wait, so done() and the deadline are rechecked even
  // when nothing else happens. Without it, a quiet loop could block well past the limit.
  tick.start(50);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // Checks done() once more, so the caller learns whether the condition or the deadline ended the
  // wait.
  return done();
}

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // CPU time of all the process's threads, in ms. For example, 2 s plus 500,000,000 ns gives 2000
  // + 500 = 2500.0.
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Sample {
  int polls = 0;
  int connections = 0;
  int threads = 0;
  double cpu = 0;
};

Sample sample(const CountingPermissionChecker& checker) {
  // Every field is a running total, so printRow subtracts two samples to give one phase's share
  // alone.
  return {checker.screenReads, xConnectionsOpened.load(), threadsStarted.load(), cpuMs()};
}

void printRow(const char* phase, const Sample& from, const Sample& to) {
  std::printf("%-28s %6d %22d %16d %10.1f\n", phase, to.polls - from.polls, to.connections - from.connections,
              to.threads - from.threads, to.cpu - from.cpu);
}

int run(int seconds) {
  // Stops before building anything when DISPLAY is unset, since the X connections being counted
  // need a display.
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display: run inside scripts/desktop-session.sh\n");
    return 1;
  }
  QTemporaryDir temp;
  MemoryDefaultsStore defaults;
  WorkspaceSettingsStore workspace(defaults);
  KestrinMemoryStore memoryStore(temp.filePath(QStringLiteral("Kestrin/memory")));
  test::FakeDictationManager recorder;
  test::FakeShortcutMonitor monitor;
  test::FakeOverlayWindowManager overlay;
  test::FakeAudioFeedback feedback;
  LinuxPermissionChecker realChecker;
  CountingPermissionChecker checker(realChecker);

  bool firstPollDone = false;
  // The sink sees every console line and prints none of them. rfind at position 0 is a prefix test
  // for the line that marks the first poll's end. The sink captures a local by reference, which is
  // why it is cleared before run returns.
  ConsoleLine::setSink([&firstPollDone](const std::string& line) {
    if (line.rfind("🔑 Kestrin start", 0) == 0) firstPollDone = true;
  });

  CompanionManager::Collaborators c;
  c.defaults = &defaults;
  c.workspaceSettingsStore = &workspace;
  c.memoryStore = &memoryStore;
  c.recorder = &recorder;
  c.shortcutMonitor = &monitor;
  c.overlayWindowManager = &overlay;
  c.audioFeedback = &feedback;
  c.permissions = &checker;
  auto manager = std::make_unique<CompanionManager>(std::move(c));

  // Sampled before start(), so the first-poll row includes everything start() sets off.
  const Sample before = sample(checker);
  manager->start();
  if (!waitFor([&] { return firstPollDone; }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "the first permission poll did not end\n");
    return 1;
  }
  const Sample afterFirstPoll = sample(checker);
  // done() is never true, so this simply runs the event loop for the whole idle period while the
  // polls happen.
  waitFor([] { return false; }, std::chrono::seconds(seconds));
  // Taken before stop and teardown, so shutdown's threads and CPU fall in neither row.
  const Sample end = sample(checker);
  manager->stop();
  manager.reset();
  destroyAllSpawned();
  ConsoleLine::setSink({});

  const LinuxPermissionChecker::Diagnostics diagnostics = realChecker.diagnostics();
  std::printf("%-28s %6s %22s %16s %10s\n", "phase", "polls", "X connections opened", "threads started",
              "CPU (ms)");
  printRow("first poll", before, afterFirstPoll);
  const std::string idle = "idle " + std::to_string(seconds) + " s after it";
  printRow(idle.c_str(), afterFirstPoll, end);
  std::printf("(the checker's own count: %d X connection(s), %d worker thread(s))\n",
              diagnostics.displayConnectionsOpened, diagnostics.workerThreadsStarted);
  return 0;
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A missing, zero, negative or non-numeric argument gives 60 s; for example, atoi("abc") is 0,
  // which is replaced by 60.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  return kestrin::run(seconds > 0 ? seconds : 60);
}
