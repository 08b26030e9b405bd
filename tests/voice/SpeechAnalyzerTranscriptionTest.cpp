// The on-device provider and its session over a scripted recogniser: how results become the
// transcript, when the final transcript is delivered, the asset checks and the locale choice,
// and the provider's selection.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <vector>

#include "fakes/platform/FakeAudioCapture.h"
#include "fakes/platform/FakeSpeechRecognizer.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/TaskOutcome.h"
#include "voice/recorder/SpeechAnalyzerTranscriptReducer.h"
#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"
#include "voice/recorder/ZindoTranscriptionProviderFactory.h"

namespace kestrin {
namespace {

using test::drainEvents;
using test::FakeSpeechRecognizer;

// Wraps prewarm in a Task<bool> so that test::runTask can drive it to the end; the true it returns
// says nothing, and prewarm failures show up only as printed lines.
Task<bool> prewarmed(ZindoTranscriptionProvider* provider) {
  co_await provider->prewarm();
  co_return true;
}

// A volatile result replaces the previous partial. A finalized one is trimmed and joined to the
// earlier finals with one space. The transcript is the finals followed by the current partial, so
// "  please" becomes "open the door and close it please".
TEST(SpeechAnalyzerTranscriptReducerTest, PartialsAreReplacedFinalsAreJoined) {
  SpeechAnalyzerTranscriptReducer r;
  std::vector<QString> seen;
  r.applyVolatile(QStringLiteral("open the"));
  seen.push_back(r.currentTranscript());
  r.applyVolatile(QStringLiteral("open the door"));
  seen.push_back(r.currentTranscript());
  r.applyFinalized(QStringLiteral("  open the door \n"));
  seen.push_back(r.currentTranscript());
  r.applyFinalized(QStringLiteral("and close it"));
  r.applyVolatile(QStringLiteral("  please"));
  seen.push_back(r.currentTranscript());
  // The blank final is dropped by trimming, but it still clears the pending partial, so the
  // transcript falls back to the two finals.
  r.applyFinalized(QStringLiteral("   "));  // white space only: nothing final added, the partial goes
  seen.push_back(r.currentTranscript());
  EXPECT_EQ(seen, (std::vector<QString>{"open the", "open the door", "open the door",
                                        "open the door and close it please", "open the door and close it"}));
  // Only the outer white space is trimmed; the double space inside stays, and an empty second
  // segment adds no separator.
  EXPECT_EQ(SpeechAnalyzerTranscriptReducer::joinTranscriptSegments(" a  b ", ""), "a  b");
}

class SessionFixture : public ::testing::Test {
 protected:
  // setSink returns the sink it replaces; the destructor puts it back so later tests print as
  // before.
  SessionFixture() {
    sink_ = ConsoleLine::setSink([this](const std::string& line) { printed.push_back(QString::fromStdString(line)); });
  }
  ~SessionFixture() override {
    ConsoleLine::setSink(sink_);
    destroyAllSpawned();
  }

  // Runs startStreamingSession to completion and routes updates, finals and error messages into
  // the fixture's vectors. It also points run at the newest recogniser run, so each open in a loop
  // addresses its own session's run.
  std::shared_ptr<ZindoStreamingTranscriptionSession> open(QStringList keyterms = {}) {
    auto session = test::runTask(provider.startStreamingSession(
        keyterms, [this](const QString& t) { updates.push_back(t); }, [this](const QString& t) { finals.push_back(t); },
        [this](std::exception_ptr e) {
          // The error arrives as an exception_ptr; rethrowing it is the only way to read its
          // what() text.
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            errors.push_back(QString::fromStdString(x.what()));
          }
        }));
    run = recognizer->runs.back();
    return session;
  }

  std::shared_ptr<FakeSpeechRecognizer> recognizer = std::make_shared<FakeSpeechRecognizer>();
  ManualClock clock;
  QString userLocale = QStringLiteral("en-GB");
  // The locale is read through the lambda on every call, so assigning userLocale later in a test
  // changes the next choice.
  SpeechAnalyzerTranscriptionProvider provider{recognizer, clock, [this] { return userLocale; }};
  std::shared_ptr<FakeSpeechRecognizer::RunRecord> run;
  std::vector<QString> updates, finals, errors, printed;
  ConsoleLine::Sink sink_;
};

// Trace: the partials give "hello" and "hello world", and the trimmed final repeats "hello world".
// Of the two requests only the first reaches the recogniser. The first final after the request is
// delivered with everything final so far ("hello world again"); "late" then only updates.
TEST_F(SessionFixture, ResultsUpdateTheTranscriptAndTheFirstFinalAfterTheRequestCompletes) {
  auto session = open();
  run->result("hello", false);
  run->result("hello world", false);
  run->result(" hello world ", true);
  session->requestFinalTranscript();
  session->requestFinalTranscript();
  EXPECT_EQ(run->finishCalls, 1);
  run->result("again", true);
  run->result("late", true);  // delivered already: updates only
  EXPECT_EQ(updates, (std::vector<QString>{"hello", "hello world", "hello world", "hello world again",
                                           "hello world again late"}));
  EXPECT_EQ(finals, (std::vector<QString>{"hello world again"}));
  // Five seconds later no fallback adds a second final: a delivered session delivers only once.
  clock.advance(std::chrono::seconds(5));
  drainEvents();
  EXPECT_EQ(finals.size(), 1u);
}

// The fallback delay is 1800 ms from the request: at 1799 ms nothing has come, and at 1800 ms an
// empty final arrives because nothing was heard.
TEST_F(SessionFixture, NothingRecognisedDeliversEmptyAfterTheFallback) {
  auto session = open();
  session->requestFinalTranscript();
  clock.advance(std::chrono::milliseconds(1799));
  drainEvents();
  EXPECT_TRUE(finals.empty());
  clock.advance(std::chrono::milliseconds(1));
  drainEvents();
  EXPECT_EQ(finals, (std::vector<QString>{""}));
}

// The recogniser is still working through the audio given before the request when the delay
// passes: the session waits while it takes in more, and gives up only on one that took in none of
// it for a whole delay, or on one that took in all of it and owes its last result for five (what
// was heard is then delivered, or the error reported).
TEST_F(SessionFixture, TheFallbackWaitsForARecogniserThatIsStillWorking) {
  struct Case {
    const char* name;
    const char* heard;                     // a partial result before the request, or nothing
    std::vector<std::uint64_t> takenIn;    // what the recogniser has taken in at each delay's end
    bool finishesAfterwards;               // then reports its final result "all of it"
    std::vector<QString> finals;
    std::vector<QString> errors;
  };
  const QString stopped = QStringLiteral("the speech decoder stopped before the end of the speech.");
  // Each takenIn entry is one 1800 ms look. The block is 100 samples (as the cancel test counts),
  // so 100 means all of it. Three looks at 100 span 5.4 s and wait; six span 10.8 s and give up.
  const Case cases[] = {
      {"taking in more at every look", nullptr, {10, 40, 70, 99}, true, {"all of it"}, {}},
      {"all taken in, the last result on its way", nullptr, {100, 100, 100}, true, {"all of it"}, {}},
      {"all taken in, the last result never comes", nullptr, {100, 100, 100, 100, 100, 100}, false, {}, {stopped}},
      {"stalled, nothing heard", nullptr, {10, 10}, false, {}, {stopped}},
      {"stalled after hearing some words", "some words", {10, 10}, false, {"some words"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finals.clear();
    errors.clear();
    auto session = open();
    session->appendAudioBuffer(test::constantBlock(5, 100));
    if (c.heard) run->result(QString::fromUtf8(c.heard), false);
    // Marks the recogniser as still working after the request, so the session cannot treat the run
    // as finished.
    run->finishing = true;
    session->requestFinalTranscript();
    for (const std::uint64_t taken : c.takenIn) {
      run->takenIn = taken;
      clock.advance(std::chrono::milliseconds(1800));
      drainEvents();
    }
    if (c.finishesAfterwards) {
      EXPECT_TRUE(finals.empty());
      EXPECT_TRUE(session->isFinishing());
      run->result("all of it", true);
      run->finishing = false;
      run->finished();
    }
    EXPECT_EQ(finals, c.finals);
    EXPECT_EQ(errors, c.errors);
    // Every case has to end with the session out of its finishing state, whether by delivery or by
    // error.
    EXPECT_FALSE(session->isFinishing());
    // Cancelled before the next open so that this run cannot deliver into the next case's cleared
    // vectors.
    session->cancel();
  }
}

TEST_F(SessionFixture, ErrorsBeforeAndAfterTheRequest) {
  struct Case {
    const char* name;
    bool heard;
    bool requested;
    std::vector<QString> finals;
    std::vector<QString> errors;
  };
  // An error after the request delivers the partial heard so far as the final when there is one.
  // An error before the request is always reported, even with text heard.
  const Case cases[] = {
      {"after the request with text: delivered as final", true, true, {"some words"}, {}},
      {"after the request with nothing: reported", false, true, {}, {"decoder failed"}},
      {"before the request: reported", true, false, {}, {"decoder failed"}},
  };
  for (const Case& c : cases) {
    finals.clear();
    errors.clear();
    auto session = open();
    if (c.heard) run->result("some words", false);
    if (c.requested) session->requestFinalTranscript();
    run->error("decoder failed");
    EXPECT_EQ(finals, c.finals) << c.name;
    EXPECT_EQ(errors, c.errors) << c.name;
    session->cancel();
  }
}

TEST_F(SessionFixture, CancelSilencesTheSessionAndLateAudioIsDropped) {
  auto session = open();
  session->appendAudioBuffer(test::constantBlock(5, 100));
  session->requestFinalTranscript();
  // Audio given after the request is dropped: the run still holds only the first block's 100
  // samples.
  session->appendAudioBuffer(test::constantBlock(6, 100));
  EXPECT_EQ(run->samples.size(), 100u);
  session->cancel();
  EXPECT_TRUE(run->cancelled);
  // Three seconds passes the 1800 ms fallback, yet a cancelled session delivers no final.
  clock.advance(std::chrono::seconds(3));
  drainEvents();
  EXPECT_TRUE(finals.empty());

  // Captured audio in another format reaches the recogniser as 16 kHz mono.
  auto second = open();
  // 4800 frames of stereo Float32 (8 bytes a frame) at 48 kHz is 0.1 s, which at 16 kHz mono is
  // 1600 samples; the resampler may miss by two.
  second->appendAudioBuffer(AudioPCMBuffer{{48000, 2, AudioPCMFormat::SampleType::Float32}, QByteArray(4800 * 8, 0)});
  EXPECT_NEAR(double(run->samples.size()), 1600, 2);
}

TEST_F(SessionFixture, KeytermsAreIgnoredWithALine) {
  open({"Kestrin"});
  // Keyterms only produce this one printed line; the session still opens.
  EXPECT_EQ(printed, (std::vector<QString>{"SpeechAnalyzer: keyterms are not supported by DictationTranscriber; ignoring."}));
}

TEST_F(SessionFixture, AssetChecksAndLocaleChoice) {
  // Unsupported and supported-but-not-installed give two distinct errors, and both fail the start
  // rather than returning a session.
  recognizer->status = SpeechRecognizing::AssetStatus::Unsupported;
  auto out = test::finish(provider.startStreamingSession({}, {}, {}, {}));
  EXPECT_EQ(test::errorText(out), "speechanalyzer dictation is not supported for this locale.");
  recognizer->status = SpeechRecognizing::AssetStatus::Supported;
  out = test::finish(provider.startStreamingSession({}, {}, {}, {}));
  EXPECT_EQ(test::errorText(out), "speechanalyzer dictation model is not installed.");

  // Prewarm does not throw on a failed asset check or a failed preparation; it prints a line for
  // each.
  test::runTask(prewarmed(&provider));
  EXPECT_EQ(printed.back(), "SpeechAnalyzer: prewarm asset check failed: speechanalyzer dictation model is not installed.");
  recognizer->status = SpeechRecognizing::AssetStatus::Installed;
  recognizer->prepareFailure = "no decoder";
  test::runTask(prewarmed(&provider));
  EXPECT_EQ(printed.back(), "SpeechAnalyzer: prewarm failed: no decoder");

  // An English user locale is served by the English model; any other falls back to "en-US",
  // then to what is installed or supported.
  EXPECT_EQ(provider.bestAvailableLocale(), "en-US");
  userLocale = "de-DE";
  EXPECT_EQ(provider.bestAvailableLocale(), "en-US");
  recognizer->supported = {"fr-FR"};
  recognizer->installed = {"fr-CA"};
  EXPECT_EQ(provider.bestAvailableLocale(), "fr-CA");
  recognizer->installed = {};
  EXPECT_EQ(provider.bestAvailableLocale(), "fr-FR");
  recognizer->supported = {};
  EXPECT_EQ(provider.bestAvailableLocale(), "en-US");
}

// Whitespace and case around the value, no value at all and an unrelated name all give the same
// provider.
TEST(ZindoTranscriptionProviderFactoryTest, EveryValueSelectsTheOnDeviceProvider) {
  std::vector<std::string> printed;
  auto previous = ConsoleLine::setSink([&](const std::string& line) { printed.push_back(line); });
  auto recognizer = std::make_shared<FakeSpeechRecognizer>();
  for (const std::optional<QString>& value : {std::optional<QString>(" APPLE \n"), std::optional<QString>(),
                                              std::optional<QString>("whisper")}) {
    auto provider = ZindoTranscriptionProviderFactory::makeProvider(value, recognizer);
    EXPECT_EQ(provider->displayName(), "on-device pocketsphinx");
    EXPECT_FALSE(provider->requiresSpeechRecognitionPermission());
  }
  ZindoTranscriptionProviderFactory::makeDefaultProvider(recognizer);
  // Exactly one line overall: only makeDefaultProvider prints, and makeProvider prints nothing.
  EXPECT_EQ(printed, (std::vector<std::string>{"🎙️ Transcription: using on-device pocketsphinx"}));
  ConsoleLine::setSink(previous);
}

TEST(AppBundleConfigurationTest, StringValueFallsBackToTheSettingsFileAndIsNeverEmpty) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Info.ini");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file stores values in quotes; the quotes and the spaces inside them are removed when
    // read.
    f.write("VoiceTranscriptionProvider=\"  apple  \"\nBlank=\"   \"\n");
  }
  const QString key = "VoiceTranscriptionProvider";
  // A usable value is trimmed and returned without consulting the file; the empty path is never
  // read.
  EXPECT_EQ(AppBundleConfiguration::stringValue(key, QVariant(" apple\n"), {}), "apple");
  EXPECT_EQ(AppBundleConfiguration::stringValue(key, QVariant("   "), file), "apple");
  // A blank value or a non-string one such as 42 falls back to the file's entry.
  EXPECT_EQ(AppBundleConfiguration::stringValue(key, QVariant(42), file), "apple");
  // A blank entry or a missing file yields nullopt, never an empty string.
  EXPECT_EQ(AppBundleConfiguration::stringValue("Blank", QVariant(), file), std::nullopt);
  EXPECT_EQ(AppBundleConfiguration::stringValue(key, QVariant(42), dir.filePath("missing.ini")), std::nullopt);
}

}  // namespace
}  // namespace kestrin
