// The push-to-talk recorder over a scripted microphone and transcription provider: what a hold
// delivers, the flags on the way, the fallback, the errors the user sees, and that nothing left
// over from one hold (a fallback, a session's error or final transcript) touches the next.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "fakes/platform/FakeAudioCapture.h"
#include "fakes/voice/FakeTranscriptionProvider.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Spawn.h"
#include "voice/recorder/AudioInputDeviceSelecting.h"
#include "voice/recorder/ZindoDictationManager.h"

namespace kestrin {
namespace {

using test::blockMark;
using test::constantBlock;
using test::drainEvents;
using test::FakeAudioCapture;
using test::FakeTranscriptionProvider;
using test::FakeTranscriptionSession;

Task<bool> answer(bool value) { co_return value; }

Task<bool> answerLater(OneShotReceiver<bool> receiver) {
  std::optional<bool> value = co_await receiver.wait();
  co_return value.value_or(false);
}

class RecorderFixture : public ::testing::Test {
 protected:
  RecorderFixture() {
    sink_ = ConsoleLine::setSink([this](const std::string& line) { printed.push_back(QString::fromStdString(line)); });
    recorder = std::make_unique<ZindoDictationManager>(
        provider, capture, [this] { return device; },
        [this](std::stop_token) {
          ++permissionRequests;
          if (pendingPermission) {
            auto [sender, receiver] = makeOneShot<bool>();
            permissionAnswer.emplace(std::move(sender));
            return answerLater(std::move(receiver));
          }
          return answer(permission);
        },
        clock);
    drainEvents();
  }
  ~RecorderFixture() override {
    recorder.reset();
    destroyAllSpawned();
    ConsoleLine::setSink(sink_);
  }

  void press(QString draft = {}) {
    held = std::stop_source{};
    spawn(recorder->startPushToTalkFromKeyboardShortcut(
        draft, [this](const QString& t) { updated.push_back(t); }, [this](const QString& t) { submitted.push_back(t); },
        held.get_token()));
    drainEvents();
  }
  void release() {
    held.request_stop();
    recorder->stopPushToTalkFromKeyboardShortcut();
    drainEvents();
  }
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    drainEvents();
  }
  FakeTranscriptionSession& session() { return *provider->sessions.back(); }
  bool idle() const {
    return !recorder->isDictationInProgress() && !recorder->isPreparingToRecord() &&
           !recorder->isRecordingFromKeyboardShortcut() && !recorder->isFinalizingTranscript();
  }

  ManualClock clock;
  FakeAudioCapture capture;
  std::shared_ptr<FakeTranscriptionProvider> provider = std::make_shared<FakeTranscriptionProvider>();
  QString device = QStringLiteral("alsa_input.usb-mic");
  bool permission = true;
  // Set: the permission check waits until the test answers through permissionAnswer.
  bool pendingPermission = false;
  std::optional<OneShotSender<bool>> permissionAnswer;
  int permissionRequests = 0;
  std::unique_ptr<ZindoDictationManager> recorder;
  std::stop_source held;
  std::vector<QString> submitted, updated, printed;
  ConsoleLine::Sink sink_;
};

TEST_F(RecorderFixture, AHoldDeliversItsFinalTranscriptOnce) {
  EXPECT_EQ(provider->prewarmCalls, 1);
  press();
  EXPECT_TRUE(recorder->isRecordingFromKeyboardShortcut());
  EXPECT_FALSE(recorder->isPreparingToRecord());
  EXPECT_EQ(capture.startedDevices, (std::vector<QString>{device}));
  EXPECT_EQ(provider->keyterms.back(), (QStringList{"Kestrin", "Codex", "Claude", "Anthropic", "SwiftUI", "Xcode",
                                                    "Vercel", "Next.js", "localhost"}));
  capture.deliver(constantBlock(1));
  session().update("open the");
  drainEvents();
  release();
  EXPECT_TRUE(recorder->isFinalizingTranscript());
  EXPECT_FALSE(recorder->isRecordingFromKeyboardShortcut());
  EXPECT_FALSE(capture.running);
  EXPECT_EQ(session().finalRequests, 1);
  session().final("  open the door ");
  drainEvents();
  EXPECT_EQ(submitted, (std::vector<QString>{"open the door"}));
  EXPECT_TRUE(idle());
  // The fallback's time passing and a late final change nothing.
  session().final("open the door again");
  advance(std::chrono::seconds(5));
  EXPECT_EQ(submitted.size(), 1u);
  EXPECT_TRUE(updated.empty());
}

TEST_F(RecorderFixture, WithoutAFinalTheFallbackDeliversWhatWasHeard) {
  press();
  session().update("turn it up");
  drainEvents();
  release();
  advance(std::chrono::milliseconds(1799));
  EXPECT_TRUE(submitted.empty());
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(submitted, (std::vector<QString>{"turn it up"}));
  EXPECT_TRUE(idle());
}

TEST_F(RecorderFixture, NothingRecognisedSubmitsNothing) {
  for (const QString& heard : {QString(), QStringLiteral("  \n ")}) {
    press();
    if (!heard.isEmpty()) session().update(heard);
    release();
    session().final(heard);
    drainEvents();
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(idle());
    EXPECT_EQ(session().cancels, 1);
  }
}

TEST_F(RecorderFixture, FirstAudioIsKeptUntilTheSessionIsReadyThenReplayedInOrder) {
  provider->holdNextOpen = true;
  press();
  EXPECT_TRUE(recorder->isPreparingToRecord());
  EXPECT_TRUE(recorder->isRecordingFromKeyboardShortcut());
  ASSERT_TRUE(capture.deliver(constantBlock(1)));
  ASSERT_TRUE(capture.deliver(constantBlock(2)));
  provider->openGate();
  drainEvents();
  EXPECT_FALSE(recorder->isPreparingToRecord());
  capture.deliver(constantBlock(3));
  std::vector<int> marks;
  for (const auto& b : session().appended) marks.push_back(blockMark(b));
  EXPECT_EQ(marks, (std::vector<int>{1, 2, 3}));
}

TEST_F(RecorderFixture, ReleaseWhileTheSessionOpensFinalisesWhenItIsReady) {
  provider->holdNextOpen = true;
  press();
  capture.deliver(constantBlock(1));
  release();
  EXPECT_TRUE(recorder->isFinalizingTranscript());
  EXPECT_TRUE(recorder->isPreparingToRecord());
  EXPECT_FALSE(capture.running);
  provider->openGate();
  drainEvents();
  ASSERT_EQ(provider->sessions.size(), 1u);
  EXPECT_EQ(session().appended.size(), 1u);  // the pre-roll reached the session
  EXPECT_EQ(session().finalRequests, 1);
  session().final("said early");
  drainEvents();
  EXPECT_EQ(submitted, (std::vector<QString>{"said early"}));
  EXPECT_TRUE(idle());
}

TEST_F(RecorderFixture, ASessionThatNeverAnswersEndsAtTheLongFallback) {
  provider->holdNextOpen = true;
  press();
  release();
  advance(std::chrono::milliseconds(3999));
  EXPECT_TRUE(recorder->isFinalizingTranscript());
  advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(idle());
  EXPECT_TRUE(submitted.empty());
  // The session that opens afterwards belongs to no hold: it is cancelled, and the next hold runs.
  provider->openGate();
  drainEvents();
  ASSERT_EQ(provider->sessions.size(), 1u);
  EXPECT_EQ(provider->sessions[0]->cancels, 1);
  press();
  EXPECT_TRUE(recorder->isRecordingFromKeyboardShortcut());
  EXPECT_FALSE(recorder->isPreparingToRecord());
}

TEST_F(RecorderFixture, AStaleFallbackNeverFinishesTheNextHold) {
  press();
  session().update("first");
  drainEvents();
  release();
  advance(std::chrono::milliseconds(1000));  // the first hold's fallback is due at 1.8 s
  session().final("first");
  drainEvents();
  press();
  session().update("second");
  drainEvents();
  release();
  advance(std::chrono::milliseconds(900));  // past the first fallback's time, short of the second's
  EXPECT_EQ(submitted, (std::vector<QString>{"first"}));
  EXPECT_TRUE(recorder->isFinalizingTranscript());
  advance(std::chrono::milliseconds(900));
  EXPECT_EQ(submitted, (std::vector<QString>{"first", "second"}));
}

TEST_F(RecorderFixture, AStaleSessionsErrorAndFinalNeverTouchTheNextHold) {
  press();
  auto first = provider->sessions.back();
  release();
  first->final("one");
  drainEvents();
  press();
  first->error("the old decoder died");
  first->final("one more");
  first->update("noise");
  drainEvents();
  EXPECT_TRUE(recorder->isRecordingFromKeyboardShortcut());
  EXPECT_FALSE(recorder->lastErrorMessage());
  session().update("two");
  drainEvents();
  release();
  session().final("two");
  drainEvents();
  EXPECT_EQ(submitted, (std::vector<QString>{"one", "two"}));
}

TEST_F(RecorderFixture, RecognitionErrors) {
  // While held: the hold is cancelled, nothing submitted, the error's text kept.
  press();
  session().update("half a sent");
  session().error("decoder stopped");
  drainEvents();
  EXPECT_TRUE(idle());
  EXPECT_EQ(recorder->lastErrorMessage(), "decoder stopped");
  EXPECT_EQ(session().cancels, 1);
  EXPECT_NE(std::find(printed.begin(), printed.end(), "❌ Zindo dictation error (Fake Engine): decoder stopped"),
            printed.end());

  // Released with text heard: that text is delivered.
  press();
  EXPECT_FALSE(recorder->lastErrorMessage());
  session().update("what was heard");
  drainEvents();
  release();
  session().error("decoder stopped");
  drainEvents();
  EXPECT_EQ(submitted, (std::vector<QString>{"what was heard"}));

  // An error without text of its own gets the fallback sentence.
  press();
  session().error("");
  drainEvents();
  EXPECT_EQ(recorder->lastErrorMessage(), "couldn't transcribe that. try again.");
}

// The sound server opens the microphone on the capture thread while the event loop runs on; what
// happens to the hold while it waits, and when the answer never comes.
TEST_F(RecorderFixture, WhileTheMicrophoneOpens) {
  struct Case {
    const char* name;
    // Between the press and the server's answer (or the limit).
    std::function<void()> meanwhile;
    bool serverAnswers;
    std::optional<QString> error;
  };
  const std::optional<QString> noAnswer = QString::fromUtf8(ZindoDictationManager::microphoneDidNotAnswerText);
  const Case cases[] = {
      {"held through, no answer", [] {}, false, noAnswer},
      {"released, no answer", [this] { release(); }, false, noAnswer},
      {"released, then the answer", [this] { release(); }, true, std::nullopt},
      {"cancelled, then the answer", [this] { recorder->cancelCurrentDictation(false); }, true, std::nullopt},
  };
  for (const Case& c : cases) {
    capture.answerLater = true;
    press();
    EXPECT_TRUE(recorder->isPreparingToRecord()) << c.name;
    EXPECT_TRUE(recorder->isRecordingFromKeyboardShortcut()) << c.name;
    c.meanwhile();
    if (c.serverAnswers) {
      ASSERT_TRUE(capture.answerStart()) << c.name;
      drainEvents();
    } else {
      advance(ZindoDictationManager::captureStartLimit - std::chrono::milliseconds(1));
      EXPECT_TRUE(recorder->isDictationInProgress()) << c.name;
      advance(std::chrono::milliseconds(1));
    }
    // The hold is over at once, with no session opened and no microphone left open.
    EXPECT_TRUE(idle()) << c.name;
    EXPECT_EQ(recorder->lastErrorMessage(), c.error) << c.name;
    EXPECT_FALSE(capture.running) << c.name;
    EXPECT_TRUE(provider->sessions.empty()) << c.name;
    // An answer after the limit reaches no hold.
    capture.answerStart();
    drainEvents();
    EXPECT_FALSE(capture.running) << c.name;
    release();
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(submitted.empty()) << c.name;
    EXPECT_TRUE(updated.empty()) << c.name;
  }
  // The next hold, with a server that answers, records.
  capture.answerLater = false;
  press();
  EXPECT_TRUE(capture.running);
  EXPECT_FALSE(recorder->isPreparingToRecord());
  capture.deliver(constantBlock(1));
  release();
  session().final("back again");
  drainEvents();
  EXPECT_EQ(submitted, (std::vector<QString>{"back again"}));
  EXPECT_FALSE(recorder->lastErrorMessage());
}

TEST_F(RecorderFixture, StartFailuresLeaveASentenceAndNoHold) {
  struct Case {
    const char* name;
    AudioCapturing::StartResult capture;
    std::optional<std::exception_ptr> providerFailure;
    QString expected;
  };
  const Case cases[] = {
      {"no audio", {AudioCapturing::StartStatus::NoAudio, {}, {}}, {},
       "The selected microphone isn't providing audio. Pick another input in Settings."},
      {"capture refused", {AudioCapturing::StartStatus::Failed, "the microphone could not be opened", {}}, {},
       "the microphone could not be opened"},
      {"provider error with its own sentence",
       {AudioCapturing::StartStatus::Started, {}, AudioPCMFormat::speechFormat()},
       std::make_exception_ptr(ZindoLocalizedError("speechanalyzer dictation model is not installed.")),
       "speechanalyzer dictation model is not installed."},
      {"platform error without text",
       {AudioCapturing::StartStatus::Started, {}, AudioPCMFormat::speechFormat()},
       std::make_exception_ptr(std::runtime_error("The operation couldn’t be completed.")),
       "couldn't start voice input. try again."},
  };
  for (const Case& c : cases) {
    capture.answer = c.capture;
    provider->nextFailure = c.providerFailure;
    press();
    EXPECT_TRUE(idle()) << c.name;
    EXPECT_FALSE(capture.running) << c.name;
    EXPECT_EQ(recorder->lastErrorMessage(), c.expected) << c.name;
    release();
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(submitted.empty()) << c.name;
  }
}

TEST_F(RecorderFixture, MicrophoneRefused) {
  permission = false;
  press();
  EXPECT_TRUE(idle());
  EXPECT_EQ(recorder->lastErrorMessage(), "microphone permission is required for push to talk.");
  EXPECT_TRUE(capture.startedDevices.empty());
  // Within a second the status is read again; a refusal then leaves the sentence clear.
  press();
  EXPECT_EQ(permissionRequests, 2);
  EXPECT_TRUE(idle());
  EXPECT_FALSE(recorder->lastErrorMessage());
  // Still within that second the microphone is there again (its sound server came back): the
  // hold records, the refusal of a moment ago does not stand.
  advance(std::chrono::milliseconds(500));
  permission = true;
  press();
  EXPECT_EQ(permissionRequests, 3);
  EXPECT_TRUE(recorder->isRecordingFromKeyboardShortcut());
  EXPECT_FALSE(capture.startedDevices.empty());
}

TEST_F(RecorderFixture, ReleaseOrCancelDuringThePermissionCheckGivesUpTheStart) {
  struct Case {
    const char* name;
    bool cancelInsteadOfRelease;
  };
  for (const Case c : {Case{"release", false}, Case{"cancel", true}}) {
    advance(std::chrono::seconds(2));  // no answer kept from the case before
    pendingPermission = true;
    press();
    EXPECT_TRUE(recorder->isPreparingToRecord()) << c.name;
    if (c.cancelInsteadOfRelease) {
      recorder->cancelCurrentDictation(false);
    } else {
      release();
    }
    EXPECT_FALSE(recorder->isDictationInProgress()) << c.name;  // at once, while the check still waits
    permissionAnswer->send(true);
    drainEvents();
    EXPECT_TRUE(idle()) << c.name;
    EXPECT_TRUE(capture.startedDevices.empty()) << c.name;
    EXPECT_TRUE(provider->sessions.empty()) << c.name;
  }
  EXPECT_NE(std::find(printed.begin(), printed.end(),
                      "🎙️ ZindoDictationManager: start cancelled (shortcut released during permission check)"),
            printed.end());
  EXPECT_NE(std::find(printed.begin(), printed.end(), "🎙️ ZindoDictationManager: start request superseded"),
            printed.end());
}

TEST_F(RecorderFixture, PressesWhileBusyAndSecondStopsDoNothing) {
  press();
  press();
  EXPECT_EQ(provider->sessions.size(), 1u);
  release();
  release();
  EXPECT_EQ(session().finalRequests, 1);
  press();  // refused while finalizing
  EXPECT_EQ(provider->sessions.size(), 1u);
  // A stop with no hold only clears the preparing flag.
  session().final("");
  drainEvents();
  recorder->stopPushToTalkFromKeyboardShortcut();
  EXPECT_TRUE(idle());
}

TEST_F(RecorderFixture, CancelKeepsOrDropsTheDraft) {
  press(QStringLiteral("Dear team,"));
  session().update("see you");
  drainEvents();
  recorder->cancelCurrentDictation(true);
  EXPECT_EQ(updated, (std::vector<QString>{"Dear team, see you"}));
  EXPECT_TRUE(idle());
  press();
  session().update("gone");
  drainEvents();
  recorder->cancelCurrentDictation(false);
  advance(std::chrono::seconds(5));
  EXPECT_EQ(updated.size(), 1u);
  EXPECT_TRUE(submitted.empty());
}

TEST_F(RecorderFixture, LevelRisesAtOnceAndDecays) {
  press();
  std::vector<double> levels;
  QObject::connect(recorder.get(), &ZindoDictationManaging::currentAudioPowerLevelChanged,
                   [&](double level) { levels.push_back(level); });
  AudioPCMBuffer sine{AudioPCMFormat::speechFormat(), QByteArray(1024 * 2, Qt::Uninitialized)};
  auto* p = reinterpret_cast<std::int16_t*>(sine.data.data());
  for (int i = 0; i < 1024; ++i) p[i] = std::int16_t(32767 * std::sin(2 * M_PI * 440 * i / 16000.0));
  capture.deliver(sine);
  for (int i = 0; i < 10; ++i) capture.deliver(constantBlock(0));
  drainEvents();
  ASSERT_EQ(levels.size(), 11u);
  EXPECT_DOUBLE_EQ(levels.front(), 1.0);
  EXPECT_NEAR(levels.back(), std::pow(0.72, 10), 1e-9);
  EXPECT_NEAR(recorder->currentAudioPowerLevel(), 0.0374, 1e-3);
}

// A microphone list that only learns of a newly plugged device when it is read again.
class MicrophonesPluggedLater final : public AudioInputDeviceSelecting {
 public:
  std::optional<QString> plugged;  // what the sound server has now
  std::optional<QString> listed;   // what the last read found
  int refreshes = 0;
  void refreshDevices() override {
    ++refreshes;
    listed = plugged;
  }
  std::optional<QString> effectiveInputDeviceID() override { return listed; }
};

// A microphone plugged in after launch records from the next hold on: the list is read afresh at
// the start of each hold, before the device is chosen.
TEST_F(RecorderFixture, EachHoldReadsTheMicrophoneListAfresh) {
  MicrophonesPluggedLater microphones;
  recorder = std::make_unique<ZindoDictationManager>(
      provider, capture, ZindoDictationManager::inputDeviceOf(microphones),
      [](std::stop_token) { return answer(true); }, clock);
  drainEvents();
  press();
  release();
  session().final("one");
  drainEvents();
  microphones.plugged = QStringLiteral("alsa_input.usb-headset");
  press();
  release();
  session().final("two");
  drainEvents();
  EXPECT_EQ(microphones.refreshes, 2);
  EXPECT_EQ(capture.startedDevices, (std::vector<QString>{QString(), "alsa_input.usb-headset"}));
  EXPECT_EQ(submitted, (std::vector<QString>{"one", "two"}));
}

TEST(ZindoDictationManagerRulesTest, DraftComposition) {
  struct Case {
    QString draft, transcript, expected;
  };
  const Case cases[] = {
      {"", "  hello  ", "hello"},
      {"Hi", "there", "Hi there"},
      {"Hi ", "there", "Hi there"},
      {"Hi\n", "there", "Hi\nthere"},
      {"Hi", "  ", "Hi"},
      {"   ", "there", "there"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZindoDictationManager::composeDraftText(c.draft, c.transcript), c.expected) << c.draft.toStdString();
}

}  // namespace
}  // namespace kestrin
