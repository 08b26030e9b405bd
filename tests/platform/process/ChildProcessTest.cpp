// The child-process service with real children: pipes, process groups, the kill escalation on the
// injected clock, and what is left when the owner lets go.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>

#include "ProcessTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "support/ManualClock.h"

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

// What a child handed out, stream by stream, and whether each stream was ended.
struct Received {
  // What the child has written to standard output so far, appended chunk by chunk as onOutput
  // delivers it.
  std::string out;
  std::string err;
  bool outEnded = false;
  bool errEnded = false;
};

// Builds a launch that runs the script with /bin/sh -c and records every output chunk and stream
// end into received. The record is shared so that the callbacks, which travel with the launch into
// the child, and the test both see the same object.
ChildProcessLaunch shell(const QString& script, std::shared_ptr<Received> received) {
  ChildProcessLaunch launch;
  launch.program = QStringLiteral("/bin/sh");
  launch.arguments = {QStringLiteral("-c"), script};
  launch.workingDirectory = QDir::tempPath();
  launch.onOutput = [received](ChildStream stream, std::string_view bytes) {
    (stream == ChildStream::standardOutput ? received->out : received->err).append(bytes);
  };
  // The end message passed as the second argument is ignored; only the fact that the stream ended
  // is kept.
  launch.onOutputEnd = [received](ChildStream stream, const QString&) {
    (stream == ChildStream::standardOutput ? received->outEnded : received->errEnded) = true;
  };
  return launch;
}

// Runs the start task to its end. If it never finishes, the fallback outcome is failedToStart with
// a marker error, so the caller's check on started fails visibly instead of reading an empty
// result.
ChildStart startChild(ChildProcess& child, ChildProcessLaunch launch, std::stop_token token = {}) {
  const auto started = test::runToEnd(child.start(std::move(launch), std::move(token)));
  return started.value_or(ChildStart{ChildStart::Outcome::failedToStart, QStringLiteral("<did not finish>")});
}

// The fixture is given the file it should record process ids into; the tests below wait for three
// of them.
ChildProcessLaunch stubbornTree(const QString& pidsFile) {
  ChildProcessLaunch launch;
  launch.program = test::fixture("kestrin-fixture-stubborn-tree");
  launch.arguments = {pidsFile};
  return launch;
}

}  // namespace

TEST(ChildProcess, ConnectsInputAndOutputAsAsked) {
  struct Case {
    const char* name;
    QString script;
    ChildInput input;
    ChildOutput standardError;
    std::string written;  // to the input pipe, which is then closed
    std::string out;
    std::string err;
    int status;
  };
  // Worked case: "standard error read" writes "out" and "err" and exits 4, so out is "out\n", err
  // is "err\n", the status is 4 and errEnded becomes true. In "null input", cat reads end-of-file
  // at once and readlink then prints "/dev/null".
  const std::vector<Case> cases = {
      {"input through a pipe", "cat; echo end", ChildInput::pipe, ChildOutput::discard, "line one\nline two\n",
       "line one\nline two\nend\n", "", 0},
      {"null input: a reader ends at once", "cat; readlink /proc/$$/fd/0", ChildInput::null, ChildOutput::discard, "",
       "/dev/null\n", "", 0},
      {"standard error read", "echo out; echo err >&2; exit 4", ChildInput::null, ChildOutput::read, "", "out\n",
       "err\n", 4},
      {"standard error discarded", "echo out; echo err >&2", ChildInput::null, ChildOutput::discard, "", "out\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = std::make_shared<Received>();
    ChildProcess child;
    ChildProcessLaunch launch = shell(c.script, received);
    launch.input = c.input;
    launch.standardError = c.standardError;
    ASSERT_EQ(startChild(child, std::move(launch)).outcome, ChildStart::Outcome::started);
    if (c.input == ChildInput::pipe) {
      EXPECT_TRUE(child.isWritable());
      EXPECT_EQ(child.write(c.written), std::nullopt);
      child.closeInput();
      EXPECT_FALSE(child.isWritable());
    } else {
      EXPECT_FALSE(child.isWritable());
    }
    // The result has two layers: the outer optional is empty when the wait did not finish, and the
    // inner one is empty when there is no exit to report.
    const auto exit = test::runToEnd(child.exited());
    ASSERT_TRUE(exit && *exit);
    EXPECT_EQ((*exit)->status, c.status);
    EXPECT_FALSE((*exit)->signalled);
    // By the time the exit is reported, everything the child wrote has been handed out.
    EXPECT_EQ(received->out, c.out);
    EXPECT_EQ(received->err, c.err);
    EXPECT_TRUE(received->outEnded);
    // Standard error that is discarded is never a stream of ours, so its end is never reported.
    EXPECT_EQ(received->errEnded, c.standardError == ChildOutput::read);
    EXPECT_TRUE(child.hasExited());
    // Once the child has exited, processId reports 0.
    EXPECT_EQ(child.processId(), 0);
  }
}

TEST(ChildProcess, OutputEndsWithoutWaitingForWhoeverElseHoldsThePipe) {
  {
    // The child closes its output and keeps running: the stream ends now, not at its exit.
    auto received = std::make_shared<Received>();
    ChildProcess child;
    // exec >&- closes the shell's standard output while sleep keeps it alive. The child is
    // destroyed at the end of this block while still running.
    ASSERT_EQ(startChild(child, shell("echo last; exec >&-; sleep 30", received)).outcome,
              ChildStart::Outcome::started);
    ASSERT_TRUE(test::runUntil([&] { return received->outEnded; }));
    EXPECT_EQ(received->out, "last\n");
    EXPECT_FALSE(child.hasExited());
  }
  {
    // A grandchild keeps the pipe open after the child exits: the exit ends the stream.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("grandchild");
    auto received = std::make_shared<Received>();
    ChildProcess child;
    // The background sleep inherits standard output and keeps the pipe open after the shell prints
    // "bye" and exits.
    ASSERT_EQ(startChild(child, shell(QStringLiteral("sleep 30 & echo $! > '%1'; echo bye").arg(pidFile), received))
                  .outcome,
              ChildStart::Outcome::started);
    const auto exit = test::runToEnd(child.exited());
    ASSERT_TRUE(exit && *exit);
    EXPECT_EQ(received->out, "bye\n");
    EXPECT_TRUE(received->outEnded);
    const QList<qint64> grandchild = test::recordedPids(pidFile);
    ASSERT_EQ(grandchild.size(), 1);
    // A plain exit of the child sends nothing to its group, so the grandchild is still running
    // here.
    EXPECT_TRUE(test::processAlive(grandchild.front()));
    // Cleanup, because nothing else ends this grandchild.
    test::killAll(grandchild);
  }
}

TEST(ChildProcess, TerminateReachesTheWholeGroupAndEscalatesAfterTheGrace) {
  QTemporaryDir dir;
  const QString pidsFile = dir.filePath("pids");
  ManualClock clock;
  // The 3000ms value is the grace period in this test: at 2999ms the tree still lives, and 1ms
  // later it is killed.
  ChildProcess child(ChildProcessOptions{&clock, 3000ms, 5000ms});
  ASSERT_EQ(startChild(child, stubbornTree(pidsFile)).outcome, ChildStart::Outcome::started);
  // The pids file is read whole on each poll until the fixture has recorded all three processes.
  ASSERT_TRUE(test::runUntil([&] { return test::recordedPids(pidsFile).size() == 3; }));
  const QList<qint64> pids = test::recordedPids(pidsFile);

  child.terminate();
  child.terminate();  // once is enough: one escalation
  // The second terminate schedules no second timer.
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(2999ms);
  // Runs the event loop for 100ms with no condition to meet, giving an early kill time to show up.
  test::runUntil([] { return false; }, 100ms);
  for (qint64 pid : pids) EXPECT_TRUE(test::processAlive(pid)) << pid;  // the whole tree ignores SIGTERM
  EXPECT_FALSE(child.hasExited());

  clock.advance(1ms);
  const auto exit = test::runToEnd(child.exited());
  ASSERT_TRUE(exit && *exit);
  EXPECT_TRUE((*exit)->signalled);
  // With signalled set, status carries the signal number, and 9 is SIGKILL.
  EXPECT_EQ((*exit)->status, 9);
  // Not only the child: what it started goes too.
  EXPECT_TRUE(test::allGone(pids));
  // The checks above are EXPECTs, so this makes sure a failed one leaves no stray processes
  // behind.
  test::killAll(pids);
}

TEST(ChildProcess, StopEndsTheTreeAndAWaitCanBeCancelled) {
  QTemporaryDir dir;
  const QString pidsFile = dir.filePath("pids");
  ManualClock clock;
  ChildProcess child(ChildProcessOptions{&clock, 200ms, 5000ms});
  ASSERT_EQ(startChild(child, stubbornTree(pidsFile)).outcome, ChildStart::Outcome::started);
  ASSERT_TRUE(test::runUntil([&] { return test::recordedPids(pidsFile).size() == 3; }));
  const QList<qint64> pids = test::recordedPids(pidsFile);

  std::stop_source stop;
  // Cancelling this wait yields a finished wait with no exit; the child itself keeps running.
  const auto waitedOutcome = test::start(child.exited(stop.get_token()));
  const std::optional<std::optional<ChildExit>>& waited = waitedOutcome->value;
  stop.request_stop();
  ASSERT_TRUE(test::runUntil([&] { return waited.has_value(); }));
  EXPECT_FALSE(waited->has_value());
  EXPECT_FALSE(child.hasExited());

  const auto stoppedOutcome = test::start(child.stop());
  const std::optional<std::optional<ChildExit>>& stopped = stoppedOutcome->value;
  // Waits until stop has put its timer on the manual clock, due within 200ms.
  ASSERT_TRUE(test::runUntil([&] { return clock.nextDue() && *clock.nextDue() <= 200ms; }));
  // SIGTERM alone does not end this tree, so after 50ms the stop must still be pending.
  test::runUntil([] { return false; }, 50ms);
  EXPECT_FALSE(stopped);
  // Reaching the timer is what makes stop kill the group, after which the reap completes it.
  clock.advance(200ms);
  ASSERT_TRUE(test::runUntil([&] { return stopped.has_value(); }));
  ASSERT_TRUE(stopped->has_value());
  EXPECT_TRUE((*stopped)->signalled);
  EXPECT_TRUE(test::allGone(pids));
  EXPECT_EQ(clock.pending(), 0u);  // the give-up timer went with the reap
  test::killAll(pids);
}

TEST(ChildProcess, LettingGoKillsTheTreeOrLeavesTheChildToFinish) {
  {
    // Destroyed with its child running: the group is killed and the reaper collects the child.
    QTemporaryDir dir;
    const QString pidsFile = dir.filePath("pids");
    QList<qint64> pids;
    {
      // Destroying the child here, with the tree still running, is the case under test.
      ChildProcess child;
      ASSERT_EQ(startChild(child, stubbornTree(pidsFile)).outcome, ChildStart::Outcome::started);
      ASSERT_TRUE(test::runUntil([&] { return test::recordedPids(pidsFile).size() == 3; }));
      pids = test::recordedPids(pidsFile);
    }
    EXPECT_TRUE(test::allGone(pids));
    // childrenBeingReaped counts across the whole process, so it drops to 0 only once the reaper
    // has collected this child.
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }));
    test::killAll(pids);
  }
  {
    // Released: no signal; the child sees the end of its input and finishes its work.
    QTemporaryDir dir;
    const QString marker = dir.filePath("finished");
    auto received = std::make_shared<Received>();
    {
      ChildProcess child;
      // The trap would write TERM to the marker; cat runs until its input ends, and then the
      // script writes "done".
      ChildProcessLaunch launch = shell(QStringLiteral("trap 'echo TERM > \"%1\"' TERM; cat; echo done > '%1'").arg(marker),
                                        received);
      launch.input = ChildInput::pipe;
      ASSERT_EQ(startChild(child, std::move(launch)).outcome, ChildStart::Outcome::started);
      // Closing the input lets cat finish on its own, with no signal sent.
      child.releaseWithInputClosed();
      EXPECT_TRUE(child.hasExited());  // nothing is held any more
    }
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }));
    // "done" shows the script went past cat to its last line even though the ChildProcess object
    // no longer exists.
    EXPECT_EQ(test::readFile(marker), "done\n");
    EXPECT_FALSE(received->outEnded);  // its output was no longer ours to hear about
  }
}

TEST(ChildProcess, StartsThatDoNotRun) {
  QTemporaryDir dir;
  const QString marker = dir.filePath("ran");
  {
    ChildProcess child;
    const ChildStart start = startChild(child, shell("echo", std::make_shared<Received>()));
    ASSERT_EQ(start.outcome, ChildStart::Outcome::started);
    // A ChildProcess starts only once; a second start on the same object fails.
    const ChildStart again = startChild(child, shell("echo", std::make_shared<Received>()));
    EXPECT_EQ(again.outcome, ChildStart::Outcome::failedToStart);
  }
  {
    ChildProcess child;
    ChildProcessLaunch launch;
    launch.program = dir.filePath("no-such-program");
    const ChildStart start = startChild(child, std::move(launch));
    EXPECT_EQ(start.outcome, ChildStart::Outcome::failedToStart);
    EXPECT_FALSE(start.error.isEmpty());
    // A failed start still gives the wait an end, with no exit inside it.
    const auto exit = test::runToEnd(child.exited());
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit->has_value());
  }
  {
    std::stop_source stop;
    stop.request_stop();
    ChildProcess child;
    // The stop is already requested before start is called, so the outcome is cancelled.
    const ChildStart start =
        startChild(child, shell(QStringLiteral("touch '%1'").arg(marker), std::make_shared<Received>()), stop.get_token());
    EXPECT_EQ(start.outcome, ChildStart::Outcome::cancelled);
    // Gives a child that had wrongly started 100ms to create the marker.
    test::runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(QFile::exists(marker));
  }
}
