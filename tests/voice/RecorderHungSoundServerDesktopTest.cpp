// The recorder on a sound server of the test's own that stops answering (SIGSTOP): a press leaves
// the event loop running, the hold ends with an error the user can read instead of waiting for
// ever, and once the server is back the next hold records what is said; the same once a server
// that restarted is back.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "RecorderDesktopRig.h"
#include "fakes/platform/FlitePhrase.h"
#include "support/EventLoop.h"
#include "support/PrivateSoundServer.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::PrivateSoundServer;
using test::ResumeWatchdog;
using test::ScopedSoundServer;

// The longest time the main thread's event loop went without running a 20 ms timer.
class LoopGapMeter {
 public:
  LoopGapMeter() {
    clock_.start();
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, clock_.restart());
    });
    timer_.start();
  }
  qint64 longestGapMs() { return std::max(longest_, clock_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
};

// The rig is built after the suite's server is up and in force.
class RecorderHungSoundServerDesktopTest : public ::testing::Test, protected test::RecorderDesktopRig {
 protected:
  static void SetUpTestSuite() {
    server = new PrivateSoundServer;
    ASSERT_TRUE(server->start());
    // Before the rig's device list connects: it reads the server's address once.
    useIt = new ScopedSoundServer(server->address());
  }
  static void TearDownTestSuite() {
    delete useIt;
    delete server;
  }
  ~RecorderHungSoundServerDesktopTest() override { server->resume(); }

  // A hold during which wav is said; true when it ended.
  bool holdSaying(const QString& wav) {
    press();
    if (!test::runUntil([&] { return recorder->isRecordingFromKeyboardShortcut() && !recorder->isPreparingToRecord(); }, 20s))
      return false;
    EXPECT_TRUE(server->play(wav));
    EXPECT_TRUE(waitUntilTheSpeechWasCaptured()) << "peak " << peak;
    release();
    return test::runUntil([&] { return !recorder->isDictationInProgress(); }, 10s);
  }

  static inline PrivateSoundServer* server = nullptr;
  static inline ScopedSoundServer* useIt = nullptr;
};

TEST_F(RecorderHungSoundServerDesktopTest, APressOnAHungServerEndsInAnErrorAndTheNextHoldRecords) {
  auto first = test::renderPhrase(dir.path(), "first", "what time is it", "slt", 0, 0.5);
  auto later = test::renderPhrase(dir.path(), "later", "play some music", "rms", 0, 0.5);
  ASSERT_TRUE(first && later);
  // The server answers: a hold records.
  ASSERT_TRUE(holdSaying(*first));
  EXPECT_EQ(submitted, (std::vector<QString>{"what time is it"}));
  submitted.clear();

  server->pause();
  {
    ResumeWatchdog watchdog(*server, 15s);
    LoopGapMeter loop;
    QElapsedTimer sincePress;
    sincePress.start();
    // Held through: the microphone never opens, and the hold gives up with the reason.
    press();
    EXPECT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 12s));
    EXPECT_EQ(recorder->lastErrorMessage(), QStringLiteral("the microphone didn't answer. try again."));
    EXPECT_LT(sincePress.elapsed(), 6000);
    release();
    // Released before the microphone answers: the hold still ends with the reason.
    press();
    test::runUntil([] { return false; }, 500ms);
    EXPECT_TRUE(recorder->isDictationInProgress());
    release();
    EXPECT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 12s));
    EXPECT_EQ(recorder->lastErrorMessage(), QStringLiteral("the microphone didn't answer. try again."));
    // The event loop ran all the while.
    EXPECT_LT(loop.longestGapMs(), 500);
    EXPECT_FALSE(watchdog.finish()) << "the main thread waited on the stopped server";
  }
  EXPECT_TRUE(submitted.empty());

  // Back: the next hold records, and hears only what was said in it.
  server->resume();
  ASSERT_TRUE(holdSaying(*later));
  EXPECT_EQ(submitted, (std::vector<QString>{"play some music"}));
  EXPECT_FALSE(recorder->lastErrorMessage());
}

// The server restarts (at once, and after a while away): once it is back and the microphones are
// listed again, the next hold records what is said.
TEST_F(RecorderHungSoundServerDesktopTest, AfterTheServerRestartsTheNextHoldRecords) {
  auto phrase = test::renderPhrase(dir.path(), "phrase", "what time is it", "slt", 0, 0.5);
  ASSERT_TRUE(phrase);
  const auto microphoneListed = [&] {
    return test::runUntil([&] { return test::runTask(permissions.hasMicrophonePermission({}), 5s); }, 20s);
  };
  ASSERT_TRUE(holdSaying(*phrase));
  ASSERT_EQ(submitted.size(), 1u);

  for (const auto away : {0s, 9s}) {
    SCOPED_TRACE(away.count());
    submitted.clear();
    server->end();
    // The span away is the situation under test; nothing of the recorder's is there to wait for.
    if (away > 0s) test::runUntil([] { return false; }, away);
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(microphoneListed());
    ASSERT_TRUE(holdSaying(*phrase));
    // What was said was heard (on a loaded machine the recogniser may not finish every word in
    // time, so the words themselves are checked elsewhere).
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_TRUE(submitted[0].startsWith(QStringLiteral("what"))) << submitted[0].toStdString();
    EXPECT_FALSE(recorder->lastErrorMessage()) << recorder->lastErrorMessage()->toStdString();
  }
}

// The server goes away and a hold is pressed the moment it is back, before the device list has
// reconnected by itself: the hold records what is said. One pressed while it is away is refused
// with the reason.
TEST_F(RecorderHungSoundServerDesktopTest, AHoldTheMomentTheServerIsBackRecords) {
  auto phrase = test::renderPhrase(dir.path(), "phrase", "what time is it", "slt", 0, 0.5);
  ASSERT_TRUE(phrase);
  // The capture and the list are connected: both have a connection to lose.
  ASSERT_TRUE(holdSaying(*phrase));
  ASSERT_EQ(submitted.size(), 1u);
  submitted.clear();

  server->end();
  // Away as the recorder sees it: the microphone list, which follows the server's events, has
  // lost the microphone.
  ASSERT_TRUE(test::runUntil([&] { return !test::runTask(permissions.hasMicrophonePermission({}), 5s); }, 20s));
  press();
  EXPECT_TRUE(test::runUntil(
      [&] { return recorder->lastErrorMessage() == QStringLiteral("microphone permission is required for push to talk."); },
      10s));
  release();
  EXPECT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 10s));

  ASSERT_TRUE(server->start());
  ASSERT_TRUE(holdSaying(*phrase));
  // Something was heard (a refused hold submits nothing; the words themselves are checked where
  // the machine's load does not decide them).
  EXPECT_EQ(submitted.size(), 1u);
  EXPECT_FALSE(recorder->lastErrorMessage()) << recorder->lastErrorMessage()->toStdString();
}

// Quitting while the microphone is being opened on a stopped server: the capture goes away
// without waiting for the server.
TEST_F(RecorderHungSoundServerDesktopTest, QuittingWhileTheMicrophoneOpensOnAHungServerDoesNotWait) {
  server->pause();
  ResumeWatchdog watchdog(*server, 15s);
  press();
  test::runUntil([] { return false; }, 500ms);
  EXPECT_TRUE(recorder->isDictationInProgress());
  QElapsedTimer quitting;
  quitting.start();
  recorder.reset();
  destroyAllSpawned();
  capture.reset();
  EXPECT_LT(quitting.elapsed(), 5000);
  EXPECT_FALSE(watchdog.finish()) << "quitting waited on the stopped server";
}

}  // namespace
}  // namespace kestrin
