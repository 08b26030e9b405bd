/*
 * Runs real children through ProcessRunner and checks the ProcessExecution it reports: reason,
 * status, both output streams with stdout capped at 8000 bytes, and launch errors. Most tests run
 * /bin/sh scripts. The time-out and cancellation tests use a fixture that starts a tree of
 * processes which ignore SIGTERM and writes their pids to a file, so the test can check that the
 * whole group is gone. Where timing matters, a ManualClock drives the runner's timers. Each such
 * test waits until the runner has armed the next timer before advancing the clock. One test checks
 * ProcessOutputCollector's cut on its own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QTemporaryDir>

#include "ProcessTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessOutputCollector.h"
#include "platform/process/ProcessRunner.h"
#include "support/ManualClock.h"

using namespace kestrin;
using namespace std::chrono_literals;
using Reason = ProcessExecution::Reason;

namespace {

// The 20-second default puts a limit on a script that hangs.
ProcessRunLaunch shell(const QString& script, double timeoutSeconds = 20.0) {
  ProcessRunLaunch launch;
  launch.executable = QStringLiteral("/bin/sh");
  launch.arguments = {QStringLiteral("-c"), script};
  launch.currentDirectory = QDir::tempPath();
  launch.timeoutSeconds = timeoutSeconds;
  return launch;
}

QString repeated(char c, int n) { return QString(n, QChar::fromLatin1(c)); }

// Once the runner has started its SIGTERM-to-SIGKILL grace (the only timer that short), lets it pass.
void passKillGrace(ManualClock& clock) {
  // A next due time of 200 ms or less means the grace timer is armed; advancing earlier would let
  // time pass that no timer waits on, and SIGKILL would never be sent.
  ASSERT_TRUE(test::runUntil([&] { return clock.nextDue() && *clock.nextDue() <= 200ms; }));
  clock.advance(200ms);
}

}  // namespace

TEST(ProcessRunner, ReportsExitStatusAndBothStreams) {
  struct Case {
    const char* name;
    QString script;
    std::int32_t status;
    QString out;
    QString err;
  };
  const QString truncated = QStringLiteral("\n... output truncated ...");
  // In the megabyte case the child writes far past the cap; stdout keeps only the first 8000
  // bytes, and stderr's "done" still arrives because the runner goes on reading.
  const std::vector<Case> cases = {
      {"success", "printf 'out\\n'; printf 'err' >&2", 0, "out\n", "err"},
      {"exit code kept with output", "echo partial; echo why >&2; exit 3", 3, "partial\n", "why\n"},
      {"signal number as status", "echo before; kill -9 $$", 9, "before\n", ""},
      {"no output", "exit 0", 0, "", ""},
      {"over 8000 bytes cut, stderr whole", "head -c 10000 /dev/zero | tr '\\0' a; printf e >&2", 0,
       repeated('a', 8000) + truncated, "e"},
      {"exactly 8000 bytes kept whole", "head -c 8000 /dev/zero | tr '\\0' a", 0, repeated('a', 8000), ""},
      // Bytes 8000 and 8001 are one character: it goes whole, and the rest stays readable.
      {"multi-byte character across the cut", "head -c 7999 /dev/zero | tr '\\0' a; printf '\\303\\251bc'", 0,
       repeated('a', 7999) + truncated, ""},
      {"stray invalid byte kept as a replacement", "printf 'ok\\377ok'", 0, QStringLiteral("ok\uFFFDok"), ""},
      {"a megabyte never blocks the child", "head -c 1000000 /dev/zero | tr '\\0' b; echo done >&2", 0,
       repeated('b', 8000) + truncated, "done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRunner runner;
    const auto result = test::runToEnd(runner.run(shell(c.script)));
    ASSERT_TRUE(result);
    // Even the shell killed by signal 9 is reported as exited, with the signal number as its
    // status.
    EXPECT_EQ(result->reason, Reason::exited);
    EXPECT_EQ(result->terminationStatus, c.status);
    EXPECT_EQ(result->standardOutput, c.out);
    EXPECT_EQ(result->standardError, c.err);
  }
}

// Appends chunks and checks how many bytes are kept. "fits" is 7997 + 3 = 8000 exactly and not
// truncated. In the split case the three-byte character would end at byte 8001, so the cut falls
// at 7998 even though its first byte came in an earlier chunk.
TEST(ProcessOutputCollector, CutsAtCharacterBoundariesAcrossChunks) {
  struct Case {
    const char* name;
    std::vector<QByteArray> chunks;
    qsizetype keptBytes;
    bool truncated;
  };
  const QByteArray euro = "\xE2\x82\xAC";  // three bytes
  const std::vector<Case> cases = {
      {"fits", {QByteArray(7997, 'a'), euro}, 8000, false},
      {"character split over two chunks, cut inside it",
       {QByteArray(7998, 'a') + euro.left(1), euro.mid(1) + "tail"}, 7998, true},
      {"cut right after a character", {QByteArray(7997, 'a') + euro + "b"}, 8000, true},
      {"nothing kept after the limit", {QByteArray(8000, 'a'), "more", "and more"}, 8000, true},
      {"empty chunks change nothing", {QByteArray(), QByteArray("x")}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOutputCollector collector;
    for (const auto& chunk : c.chunks) collector.append(chunk);
    EXPECT_EQ(collector.size(), c.keptBytes);
    EXPECT_EQ(collector.isTruncated(), c.truncated);
    // No U+FFFD shows that no partial UTF-8 sequence was kept at the cut.
    EXPECT_FALSE(collector.stringValue().contains(QChar(0xFFFD)));
  }
}

// Fields 1, 5 and 6 of /proc/PID/stat are pid, process group and session. The child's pid must
// equal both, so it leads a new session and group. That group must differ from the test's own, so
// signals sent to the child's group do not reach the test.
TEST(ProcessRunner, ChildHasNullInputAndItsOwnProcessGroup) {
  ProcessRunner runner;
  // pid, process group and session of the shell, then where its input comes from; cat must not wait.
  const auto result = test::runToEnd(
      runner.run(shell("cut -d' ' -f1,5,6 /proc/$$/stat; readlink /proc/$$/fd/0; cat; echo end")));
  ASSERT_TRUE(result);
  const QStringList lines = result->standardOutput.split('\n', Qt::SkipEmptyParts);
  // Three lines: the ids, the input's target, and "end"; cat adds nothing because it reads end of
  // file from /dev/null at once.
  ASSERT_EQ(lines.size(), 3) << result->standardOutput.toStdString();
  const QStringList ids = lines[0].split(' ');
  ASSERT_EQ(ids.size(), 3);
  EXPECT_EQ(ids[1], ids[0]) << "process group";
  EXPECT_EQ(ids[2], ids[0]) << "session";
  EXPECT_NE(ids[1].toLongLong(), static_cast<qint64>(::getpgrp()));
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "end");
}

// A given environment replaces the inherited one completely. Without one, the child gets
// launchEnvironment of the test's own environment, checked here through PATH.
TEST(ProcessRunner, EnvironmentIsTheGivenOneOrTheLaunchEnvironment) {
  {
    ProcessRunner runner;
    ProcessRunLaunch launch = shell("env");
    launch.environment = EnvironmentMap{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};
    const auto result = test::runToEnd(runner.run(launch));
    ASSERT_TRUE(result);
    QStringList lines = result->standardOutput.split('\n', Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("PWD=") + QDir::tempPath());  // sh adds these itself
    lines.removeIf([](const QString& l) { return l.startsWith("SHLVL=") || l.startsWith("_="); });
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"ONLY=this", "PATH=/usr/bin:/bin"}));
  }
  {
    ProcessRunner runner;
    const auto result = test::runToEnd(runner.run(shell("printf %s \"$PATH\"")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput,
              launchEnvironment(currentEnvironment()).value(QStringLiteral("PATH")));
  }
}

TEST(ProcessRunner, LaunchFailuresAreReportedNotRun) {
  struct Case {
    const char* name;
    QString executable;
    QString folder;
  };
  QTemporaryDir dir;
  // writeFile sets no permissions when no mode is given, so this script has no execute bit.
  test::writeFile(dir.filePath("not-executable"), "#!/bin/sh\necho ran\n");
  const std::vector<Case> cases = {
      {"missing executable", dir.filePath("no-such-program"), dir.path()},
      {"file without the execute bit", dir.filePath("not-executable"), dir.path()},
      {"missing working folder", "/bin/echo", dir.filePath("gone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRunner runner;
    int launches = 0;
    ProcessRunLaunch launch;
    launch.executable = c.executable;
    launch.currentDirectory = c.folder;
    launch.onLaunch = [&launches] { ++launches; };
    const auto result = test::runToEnd(runner.run(launch));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, Reason::failedToStart);
    EXPECT_FALSE(result->launchError.isEmpty());
    EXPECT_TRUE(result->standardOutput.isEmpty());
    // onLaunch is never called when the start fails, so zero launches shows nothing ran.
    EXPECT_EQ(launches, 0);
  }
}

TEST(ProcessRunner, TimeOutStopsATreeThatIgnoresSigterm) {
  QTemporaryDir dir;
  const QString pidsFile = dir.filePath("pids");
  ManualClock clock;
  ProcessRunner runner(clock);
  ProcessRunLaunch launch;
  launch.executable = test::fixture("kestrin-fixture-stubborn-tree");
  launch.arguments = {pidsFile};
  launch.currentDirectory = dir.path();
  launch.timeoutSeconds = 5.0;
  int launches = 0;
  launch.onLaunch = [&launches] { ++launches; };

  const auto outcome = test::start(runner.run(launch));
  const std::optional<ProcessExecution>& result = outcome->value;
  // The tree can write its pids before the runner has seen its start (and armed the time-out):
  // wait for both, or advancing the clock below could run ahead of the timer.
  ASSERT_TRUE(test::runUntil([&] { return test::recordedPids(pidsFile).size() == 3 && launches > 0; }));
  const QList<qint64> pids = test::recordedPids(pidsFile);
  EXPECT_EQ(launches, 1);

  // One millisecond short of the 5-second time-out must not end the run.
  clock.advance(4999ms);
  test::drainEvents();
  EXPECT_FALSE(result);
  clock.advance(1ms);  // time-out: SIGTERM, which the whole tree ignores
  ASSERT_TRUE(test::runUntil([&] { return clock.nextDue() && *clock.nextDue() <= 200ms; }));
  // Gives SIGTERM 100 ms of real time to act; the tree ignores it, so every pid must still be
  // alive and no result reported yet.
  test::runUntil([] { return false; }, 100ms);
  EXPECT_FALSE(result);
  for (qint64 pid : pids) EXPECT_TRUE(test::processAlive(pid)) << pid;

  passKillGrace(clock);  // SIGKILL to the group
  ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->reason, Reason::timedOut);
  // Output the tree wrote before the time-out is still reported.
  EXPECT_EQ(result->standardOutput, "started\n");
  EXPECT_TRUE(test::allGone(pids));
  // Kills anything left if an earlier expectation failed.
  test::killAll(pids);
}

// Uses real timers for the time-out and the kill grace, with a half-second limit.
TEST(ProcessRunner, TimeOutOnTheRealClock) {
  QTemporaryDir dir;
  const QString pidsFile = dir.filePath("pids");
  ProcessRunner runner;
  ProcessRunLaunch launch;
  launch.executable = test::fixture("kestrin-fixture-stubborn-tree");
  launch.arguments = {pidsFile};
  launch.currentDirectory = dir.path();
  launch.timeoutSeconds = 0.5;
  const auto result = test::runToEnd(runner.run(launch));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->reason, Reason::timedOut);
  const QList<qint64> pids = test::recordedPids(pidsFile);
  EXPECT_EQ(pids.size(), 3);
  EXPECT_TRUE(test::allGone(pids));
  test::killAll(pids);
}

// Cancels at each stage. Before launch, the result is cancelled, onLaunch is never called and the
// pids file is never created. After launch, the tree ignores SIGTERM, so the test must pass the
// kill grace before the result arrives.
TEST(ProcessRunner, CancellationAtEveryStage) {
  enum class When { beforeRun, tokenAlreadyStopped, duringPrelaunchDelay, whileRunning, fromAnotherThread };
  struct Case {
    const char* name;
    When when;
    bool launches;
  };
  const std::vector<Case> cases = {
      {"cancel() before the run", When::beforeRun, false},
      {"token stopped before the run", When::tokenAlreadyStopped, false},
      {"during the pre-launch delay", When::duringPrelaunchDelay, false},
      {"while the tree runs", When::whileRunning, true},
      {"cancel() from another thread", When::fromAnotherThread, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString pidsFile = dir.filePath("pids");
    ManualClock clock;
    ProcessRunner runner(clock);
    std::stop_source stop;
    int launches = 0;
    ProcessRunLaunch launch;
    launch.executable = test::fixture("kestrin-fixture-stubborn-tree");
    launch.arguments = {pidsFile};
    launch.currentDirectory = dir.path();
    launch.onLaunch = [&launches] { ++launches; };
    // A 1-second delay lets the stop at 500 ms fall inside it.
    if (c.when == When::duringPrelaunchDelay) launch.prelaunchDelaySeconds = 1.0;
    if (c.when == When::beforeRun) runner.cancel();
    if (c.when == When::tokenAlreadyStopped) stop.request_stop();

    const auto outcome = test::start(runner.run(launch, stop.get_token()));
    const std::optional<ProcessExecution>& result = outcome->value;
    QList<qint64> pids;
    if (c.when == When::duringPrelaunchDelay) {
      clock.advance(500ms);
      test::drainEvents();
      stop.request_stop();
    } else if (c.when == When::whileRunning || c.when == When::fromAnotherThread) {
      ASSERT_TRUE(test::runUntil([&] { return test::recordedPids(pidsFile).size() == 3; }));
      pids = test::recordedPids(pidsFile);
      if (c.when == When::whileRunning) {
        stop.request_stop();
      } else {
        // join makes sure cancel() has returned before the test waits for the grace timer.
        std::thread([&runner] { runner.cancel(); }).join();
      }
      passKillGrace(clock);
    }
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->reason, Reason::cancelled);
    EXPECT_EQ(launches, c.launches ? 1 : 0);
    if (!c.launches) {
      EXPECT_TRUE(result->standardOutput.isEmpty());
      EXPECT_FALSE(QFile::exists(pidsFile));
    }
    // For cases that never launch, pids is empty and this holds at once.
    EXPECT_TRUE(test::allGone(pids));
    test::killAll(pids);
  }
}

// After a run has finished, cancel() calls leave its result untouched. A second run on the same
// runner then reports cancelled with no output.
TEST(ProcessRunner, ServesOneRunAndIgnoresLateCancellation) {
  ProcessRunner runner;
  const auto first = test::runToEnd(runner.run(shell("echo once")));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reason, Reason::exited);
  EXPECT_EQ(first->standardOutput, "once\n");

  runner.cancel();
  runner.cancel();
  test::drainEvents();
  EXPECT_EQ(first->standardOutput, "once\n");

  const auto second = test::runToEnd(runner.run(shell("echo twice")));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->reason, Reason::cancelled);
  EXPECT_TRUE(second->standardOutput.isEmpty());
}

TEST(ProcessRunner, PrelaunchDelayWaitsOnTheClock) {
  ManualClock clock;
  ProcessRunner runner(clock);
  ProcessRunLaunch launch = shell("echo late");
  launch.prelaunchDelaySeconds = 2.0;
  int launches = 0;
  launch.onLaunch = [&launches] { ++launches; };
  const auto outcome = test::start(runner.run(launch));
  const std::optional<ProcessExecution>& result = outcome->value;
  // At 1999 ms of the 2-second delay, 50 ms of real event processing must still not launch; the
  // last millisecond starts the child.
  clock.advance(1999ms);
  test::runUntil([] { return false; }, 50ms);
  EXPECT_EQ(launches, 0);
  clock.advance(1ms);
  ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(result->standardOutput, "late\n");
}

// Destroying a task that is still running must kill its tree.
TEST(ProcessRunner, DestroyingARunMidwayKillsTheTree) {
  QTemporaryDir dir;
  const QString pidsFile = dir.filePath("pids");
  QList<qint64> pids;
  {
    ProcessRunner runner;
    ProcessRunLaunch launch;
    launch.executable = test::fixture("kestrin-fixture-stubborn-tree");
    launch.arguments = {pidsFile};
    launch.currentDirectory = dir.path();
    const auto outcome = std::make_shared<test::Outcome<ProcessExecution>>();
    std::stop_source stop;
    Task<ProcessExecution> task = runner.run(launch);
    auto handle = spawn(test::captureInto(std::move(task), outcome), stop);
    ASSERT_TRUE(test::runUntil([&] { return test::recordedPids(pidsFile).size() == 3; }));
    pids = test::recordedPids(pidsFile);
    destroyAllSpawned();  // what shutdown does with tasks still waiting
  }
  EXPECT_TRUE(test::allGone(pids));
  // Waits until ChildProcess reports no children still being reaped after the kill.
  EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }));
  // Runs pending deleteLater deletions before the test ends.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::killAll(pids);
}
