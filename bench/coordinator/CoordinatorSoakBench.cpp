// Typed requests in a row through the coordinator, against the pinned Codex CLI offline with the
// mock model: questions, git status, a desktop action (the model presses "Share" in the Qt fixture
// through the real kestrin tools), and a Stop in every tenth. Needs the headless desktop session
// (scripts/bench.sh starts one). Every request
// must end with its expected text. Prints the resident memory after request 20 and after the last
// one, the open file descriptors and child processes before, during and after, and how many
// requests went wrong.
//   build/bench/coordinator/bench_coordinator_soak [requests]     (default 200)
// Exit status 1 when a request ended otherwise than expected, or a process or descriptor was
// left over once the agent's connection was dropped (the short CI run checks this).

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "app/KestrinDesktopServices.h"
#include "core/CodexOfflineLaunch.h"
#include "core/coordinator/CompanionManager.h"
#include "core/requests/CompanionStandardAgentTools.h"
#include "core/stores/KestrinMemoryStore.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "support/FixtureApp.h"
#include "fakes/core/FakeOverlayWindowManager.h"
#include "fakes/voice/FakeAudioFeedback.h"
#include "fakes/voice/FakeDictationHUD.h"
#include "fakes/voice/FakeDictationManager.h"
#include "fakes/voice/FakeShortcutMonitor.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/process/ChildProcess.h"
#include "platform/system/DefaultsStore.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

int openDescriptors() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Each open descriptor and what it refers to ("socket:[123]", a path, "anon_inode:[eventfd]").
std::map<QString, QString> descriptorTargets() {
  std::map<QString, QString> out;
  for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
    char target[4096];
    // The listing's own descriptor is closed by now.
    const ssize_t n = ::readlink(("/proc/self/fd/" + fd.toStdString()).c_str(), target, sizeof target);
    if (n >= 0) out[fd] = QString::fromLocal8Bit(target, n);
  }
  return out;
}

// The descriptors open now that were not open (or referred elsewhere) in before.
void printOpenedSince(const std::map<QString, QString>& before, const char* since) {
  for (const auto& [fd, target] : descriptorTargets()) {
    const auto it = before.find(fd);
    if (it == before.end() || it->second != target)
      std::fprintf(stderr, "descriptor %s opened since %s and still open: %s\n", qPrintable(fd), since, qPrintable(target));
  }
}

// Starts every thread of Qt's global thread pool and keeps them. The pool starts a thread when
// work finds none idle (screen captures are encoded there, and Qt spreads the conversion and
// scaling of large images over it), up to one per core, and each thread holds a descriptor, its event
// dispatcher's eventfd, until it has been idle for 30 s. How many are alive at a moment depends on
// how the work happened to overlap, so a thread started at request 171 showed as a descriptor
// more than at request 20. Started here, they open nothing later.
void startThreadPool() {
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);
  const int threads = pool->maxThreadCount();
  QSemaphore started, go, done;
  for (int i = 0; i < threads; ++i) {
    pool->start([&] {
      started.release();
      go.acquire();
      done.release();
    });
  }
  // All running at once, so each is on a thread of its own.
  started.acquire(threads);
  go.release(threads);
  done.acquire(threads);
}

// Processes whose parent is this one.
int childProcesses() {
  const QString self = QString::number(::getpid());
  int count = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() > 1 && fields[1] == self.toLatin1()) ++count;
  }
  return count;
}

struct Request {
  QString text;
  bool stop = false;
  // The result's summary must equal this, or, with partial, hold it.
  QString expected;
  bool partial = false;
};

Request requestNumber(int i) {
  if (i % 10 == 0) return {QStringLiteral("slow 30"), true, QStringLiteral("Stopped."), false};
  if (i % 10 == 3) return {QStringLiteral("what is the git status"), false, QStringLiteral("M tracked.txt"), true};
  if (i % 10 == 7) return {QStringLiteral("press Share in kestrin-qt-fixture"), false, QStringLiteral("Tool said: ok"), false};
  return {QStringLiteral("stream answer number %1").arg(i), false, QStringLiteral("answer number %1").arg(i), false};
}

bool git(const QString& folder, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral("git"), arguments);
  return process.waitForFinished(10000) && process.exitCode() == 0;
}

int run(int requests) {
  ConsoleLine::setSink([](const std::string&) {});
  QTemporaryDir temp;
  const QString repo = temp.filePath(QStringLiteral("repo"));
  QDir().mkpath(repo);
  QFile tracked(repo + QStringLiteral("/tracked.txt"));
  tracked.open(QIODevice::WriteOnly);
  tracked.write("one\n");
  tracked.close();
  if (!git(repo, {"init", "-q"}) || !git(repo, {"add", "tracked.txt"}) ||
      !git(repo, {"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-qm", "first"})) {
    std::fprintf(stderr, "could not make the git repository\n");
    return 1;
  }
  tracked.open(QIODevice::Append);
  tracked.write("two\n");
  tracked.close();
  ::setenv("KESTRIN_CODEX_STDERR", temp.filePath(QStringLiteral("codex.stderr")).toLocal8Bit().constData(), 1);

  MemoryDefaultsStore defaults;
  WorkspaceSettingsStore workspace(defaults);
  workspace.setSelectedWorkspacePath(repo);
  KestrinMemoryStore memory(temp.filePath(QStringLiteral("memory")));
  test::FakeDictationManager recorder;
  test::FakeShortcutMonitor monitor;
  test::FakeOverlayWindowManager overlay;
  test::FakeAudioFeedback feedback;
  test::FakeDictationHUD hud;
  auto launches = std::make_shared<test::CodexOfflineLaunches>();

  // The accessibility service runs for the whole process, as in the application.
  auto accessibility = std::make_shared<AtspiAccessibilityService>(
      AtspiAccessibilityService::Options{});
  if (!test::runTask(accessibility->start({}))) {
    std::fprintf(stderr, "the accessibility service did not start (run inside the desktop session)\n");
    return 1;
  }
  int presses = 0;
  int descriptorsWarm = -1;
  startThreadPool();

  const int descriptorsBefore = openDescriptors();
  const int childrenBefore = childProcesses();
  long rssAt20 = -1;
  int descriptorsAt20 = -1;
  std::map<QString, QString> targetsAt20;
  int descriptorsAtEnd = -1;
  int failures = 0;
  {
    test::FixtureApp fixture(QStringLiteral(KESTRIN_BENCH_QT_FIXTURE));
    if (!fixture.waitForLine(QStringLiteral("ready"))) {
      std::fprintf(stderr, "the Qt fixture did not start\n");
      return 1;
    }
    KestrinDesktopServices services = makeKestrinDesktopServices(accessibility, [] { return true; });
    CompanionManager::Collaborators c;
    c.agentTools = standardCompanionAgentTools(&memory, services.tools);
    c.requests.screenCapture = services.capture.get();
    c.computerUse.installationOverride = std::optional<ComputerUsePluginPaths>();
    c.defaults = &defaults;
    c.workspaceSettingsStore = &workspace;
    c.memoryStore = &memory;
    c.recorder = &recorder;
    c.shortcutMonitor = &monitor;
    c.overlayWindowManager = &overlay;
    c.audioFeedback = &feedback;
    c.requests.hud = &hud;
    c.historyEnabled = [] { return false; };
    c.codexAppServerTransportFactory = test::offlineCodexFactory(repo.toStdString(), launches);
    CompanionManager manager(std::move(c));

    for (int i = 1; i <= requests; ++i) {
      const Request request = requestNumber(i);
      manager.submitTypedMessage(request.text);
      if (request.stop) {
        test::runUntil([&] { return manager.hasActiveTurn() && !manager.streamText().isEmpty(); }, 60s);
        manager.stopCurrentRun();
      }
      const bool ended = test::runUntil([&] { return !manager.currentTurnToken(); }, 120s);
      const QString summary = manager.latestResultSummary().value_or(QString());
      const bool ok = ended && (request.partial ? summary.contains(request.expected) : summary == request.expected);
      if (!ok) {
        ++failures;
        std::fprintf(stderr, "request %d '%s' ended with '%s'\n", i, qPrintable(request.text),
                     qPrintable(summary.left(200)));
      }
      if (request.text.startsWith(QStringLiteral("press "))) {
        // The first desktop action opens what lives as long as the process (the cursor orb's
        // window, GLib's worker, the screen grabber's display connection): count from there.
        if (++presses == 1) descriptorsWarm = openDescriptors();
      }
      if (i == 20) {
        rssAt20 = residentKilobytes();
        descriptorsAt20 = openDescriptors();
        targetsAt20 = descriptorTargets();
      }
    }
    const long rssAtEnd = residentKilobytes();
    descriptorsAtEnd = openDescriptors();
    std::printf("requests                         %d\n", requests);
    std::printf("requests with an unexpected end  %d\n", failures);
    std::printf("agent launches                   %d\n", launches->count);
    if (rssAt20 >= 0) {
      std::printf("resident memory after request 20 %ld kB (baseline)\n", rssAt20);
      std::printf("resident memory after request %d %ld kB (growth %+ld kB, target within 5120 kB)\n", requests,
                  rssAtEnd, rssAtEnd - rssAt20);
      std::printf("open descriptors at request 20   %d, at the end %d\n", descriptorsAt20, descriptorsAtEnd);
      if (descriptorsAtEnd > descriptorsAt20) printOpenedSince(targetsAt20, "request 20");
    }
    // Every desktop action pressed the button once, and nothing else did.
    test::runUntil([&] { return fixture.lines().contains(QStringLiteral("share clicked %1").arg(presses)); }, 5s);
    const qsizetype clicks = fixture.lines().filter(QStringLiteral("share clicked")).size();
    std::printf("desktop actions %d, clicks the fixture counted %lld\n", presses, static_cast<long long>(clicks));
    if (clicks != presses) ++failures;
    manager.sharedCodexAppServerExecutor().invalidateSession();
    test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 20s);
  }
  destroyAllSpawned();
  test::drainEvents();
  test::runUntil([&] { return childProcesses() <= childrenBefore; }, 10s);
  const int descriptorsAfter = openDescriptors();
  const int childrenAfter = childProcesses();
  std::printf("open descriptors before %d, after the first desktop action %d, after %d\n", descriptorsBefore,
              descriptorsWarm, descriptorsAfter);
  std::printf("child processes before %d, after %d\n", childrenBefore, childrenAfter);
  ::unsetenv("KESTRIN_CODEX_STDERR");
  const bool leaked = descriptorsAfter > std::max(descriptorsBefore, descriptorsWarm) ||
                      (rssAt20 >= 0 && descriptorsAtEnd > descriptorsAt20) || childrenAfter > childrenBefore;
  if (leaked) std::fprintf(stderr, "a descriptor or a process was left over\n");
  if (qEnvironmentVariableIsSet("KESTRIN_SOAK_FDS")) {
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries))
      std::fprintf(stderr, "fd %s -> %s\n", qPrintable(fd.fileName()), qPrintable(fd.symLinkTarget()));
  }
  return failures == 0 && !leaked ? 0 : 1;
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // the cursor orb's window
  // The offline launch script is found through the source folder.
  ::setenv("KESTRIN_SOURCE_DIR", KESTRIN_BENCH_SOURCE_DIR, 0);
  const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
  return kestrin::run(requests > 0 ? requests : 200);
}
