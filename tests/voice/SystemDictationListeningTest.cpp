// The recorder adapter tells the end of every hold once, after the hold's transcript.

#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "fakes/voice/FakeDictationManager.h"
#include "voice/dictation/SystemDictationListening.h"

namespace kestrin {
namespace {

using test::drainEvents;

TEST(SystemDictationListening, TheEndOfAHoldIsToldOnceAfterItsTranscript) {
  struct Case {
    const char* name;
    bool transcript;
  };
  for (const Case& tc : {Case{"with a transcript", true}, Case{"nothing recognised", false}}) {
    SCOPED_TRACE(tc.name);
    test::FakeDictationManager recorder;
    ZindoDictationManagerSystemDictationListeningAdapter adapter(recorder);
    std::vector<QString> calls;
    recorder.setFlags(false, false, true);  // the recorder prepares at once
    spawn(adapter.startListening([](const QString&) {}, [&](const QString& t) { calls.push_back("text " + t); },
                                 [&] { calls.push_back("ended"); }, {}));
    recorder.setFlags(true, true, false);
    drainEvents();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(adapter.isDictationInProgress());

    adapter.stopListening();
    EXPECT_EQ(recorder.stopCalls, 1);
    // The recorder drops its flags, then hands over the transcript, as it does when it finishes.
    recorder.setFlags(false, false, false);
    if (tc.transcript) recorder.submit(QStringLiteral("hello"));
    drainEvents();
    recorder.setFlags(false, false, false);
    drainEvents();
    const std::vector<QString> expected =
        tc.transcript ? std::vector<QString>{"text hello", "ended"} : std::vector<QString>{"ended"};
    EXPECT_EQ(calls, expected);
  }
}

TEST(SystemDictationListening, AStartThatNeverRecordedEndsTheHold) {
  test::FakeDictationManager recorder;  // permission refused: never busy
  ZindoDictationManagerSystemDictationListeningAdapter adapter(recorder);
  int ended = 0;
  spawn(adapter.startListening([](const QString&) {}, [](const QString&) {}, [&] { ++ended; }, {}));
  drainEvents();
  adapter.stopListening();
  drainEvents();
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace kestrin
