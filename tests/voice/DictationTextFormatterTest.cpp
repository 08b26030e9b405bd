// The dictation formatter's own rules, without an agent: the prompts as the model receives them
// (byte for byte), the turn limit, how a finished turn becomes a result, that blank input runs no
// turn and builds nothing, that getting ready starts no process, and that an agent that cannot be
// found ends in a fallback rather than an error.

#include <gtest/gtest.h>

#include <memory>

#include "agent_client/transport/CodexAppServerStdioTransportError.h"
#include "fakes/voice/FakeDictationTextFormatter.h"
#include "support/Spawn.h"
#include "support/TaskOutcome.h"
#include "voice/dictation/DictationTextFormatter.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Result = DictationFormatterResult;
using Status = WorkspaceCommandResultStatus;

// The fixed head of every cleanup prompt. The expected prompts below are built as this head
// followed by their tail, so any change to the wording must be matched here.
const QString cleanupHead = QStringLiteral(
    "You are a dictation cleanup helper. Operate on the transcript below.\n"
    "Return ONLY the cleaned transcript text with no preamble, quotes, or commentary.\n"
    "\n"
    "Rules:\n"
    "- Remove filler words (um, uh, like, you know, えーと, あの, etc.).\n"
    "- Fix punctuation and line breaks so the text reads as natural writing.\n"
    "- Fix obvious speech-to-text artifacts when the intended word is clear.\n"
    "- Never add, remove, or reword meaningful content.\n"
    "- Keep the language of the input unchanged.");

// The fixed head of every edit prompt, compared byte for byte in EditPrompts.
const QString editHead = QStringLiteral(
    "You are a text editing helper. Apply the spoken instruction to the text below.\n"
    "Return ONLY the rewritten text with no preamble, quotes, or commentary.\n"
    "\n"
    "Rules:\n"
    "- Apply the instruction faithfully; change nothing the instruction does not cover.\n"
    "- Keep the language of the text unchanged unless the instruction says otherwise.\n"
    "- Preserve meaning except where the instruction requires changing it.\n"
    "- If the instruction cannot be applied to this text, return the text unchanged.");

// Builds a context from an application id with a fixed name, so only the id can choose a style
// hint.
DictationAppContext app(const char* id) { return {QString::fromUtf8(id), QStringLiteral("App")}; }

// "firefox-esr" and a missing context both give the plain prompt: the head, a blank line,
// "Transcript:", then the text.
TEST(DictationTextFormatterTest, CleanupPrompts) {
  // Without a hint: no context, or an app in no category.
  const QString plain = cleanupHead + QStringLiteral("\n\nTranscript:\num so the meeting is at noon");
  EXPECT_EQ(DictationTextFormatter::prompt(QStringLiteral("um so the meeting is at noon"), std::nullopt), plain);
  EXPECT_EQ(DictationTextFormatter::prompt(QStringLiteral("um so the meeting is at noon"), app("firefox-esr")), plain);
  // The 14 bytes are the two line feeds, "Transcript:" and its line feed, and the 1 byte is "x".
  // The remaining 469 is the head, so an empty context adds no hint bytes.
  EXPECT_EQ(DictationTextFormatter::prompt(QStringLiteral("x"), DictationAppContext{}).toUtf8().size(),
            469 + 14 + 1);
  // Guards against a hint header slipping into the plain prompt.
  EXPECT_FALSE(plain.contains(QStringLiteral("Style hint")));

  // With the e-mail hint: its header follows the last rule, a blank line comes before the
  // transcript's header.
  EXPECT_EQ(DictationTextFormatter::prompt(QStringLiteral("dear sam"), app("org.gnome.Geary")),
            cleanupHead +
                QStringLiteral("\nStyle hint (style only - never change meaning):\n"
                               "The text will be pasted into an email compose field.\n"
                               "Use complete sentences, proper capitalization, punctuation, and paragraph breaks.\n"
                               "Do not invent greetings, sign-offs, or signatures.\n"
                               "\n"
                               "Transcript:\n"
                               "dear sam"));

  // The transcript goes in as given, trailing line feed and all.
  EXPECT_TRUE(DictationTextFormatter::prompt(QStringLiteral("  ls -la\n"), app("kitty"))
                  .endsWith(QStringLiteral("or paths.\n\nTranscript:\n  ls -la\n")));
}

TEST(DictationTextFormatterTest, EditPrompts) {
  // Pins the edit head's UTF-8 size at 472 bytes.
  EXPECT_EQ(editHead.toUtf8().size(), 472);
  // Instruction and text go in untrimmed. Their spaces and the trailing line feed survive, each
  // under its own header and separated by a blank line.
  EXPECT_EQ(DictationTextFormatter::editPrompt(QStringLiteral("uh make it shorter "), QStringLiteral(" Hello there.\n"),
                                               std::nullopt),
            editHead + QStringLiteral("\n\nInstruction (spoken, may contain filler words):\nuh make it shorter "
                                      "\n\nText:\n Hello there.\n"));
  // "Signal-Desktop" selects the chat hint, whose header adds "beyond the instruction". A single
  // line feed follows the head, and a blank line follows the hint before the instruction.
  EXPECT_EQ(DictationTextFormatter::editPrompt(QStringLiteral("translate to French"), QStringLiteral("see you"),
                                               app("Signal-Desktop")),
            editHead +
                QStringLiteral("\nStyle hint (style only - never change meaning beyond the instruction):\n"
                               "The text will be pasted into a chat message field.\n"
                               "Keep the casual register and the speaker's phrasing.\n"
                               "Do not add a trailing period to a short single-sentence message.\n"
                               "Do not force formal capitalization.\n"
                               "\n"
                               "Instruction (spoken, may contain filler words):\n"
                               "translate to French\n"
                               "\n"
                               "Text:\n"
                               "see you"));
}

// The limit is 10 s plus 0.01 s per character, capped at 60 s. For example, 250 characters give 10
// + 2.5 = 12.5 s; from 5000 characters on, the limit stays at 60.
TEST(DictationTextFormatterTest, TurnLimitGrowsWithTheText) {
  const std::vector<std::pair<qsizetype, double>> cases{
      {0, 10.0}, {1, 10.01}, {99, 10.99}, {250, 12.5}, {4999, 59.99}, {5000, 60.0}, {5001, 60.0}, {8000, 60.0}};
  for (const auto& [characters, seconds] : cases) {
    EXPECT_DOUBLE_EQ(DictationTextFormatter::scaledTurnTimeoutSeconds(characters), seconds) << characters;
  }
}

// Successful output is trimmed at both ends, while inner line breaks are kept. A summary that is
// blank, or is "Codex completed." after trimming, counts as empty output. Any other status becomes
// "turn_" followed by the status name.
TEST(DictationTextFormatterTest, FinishedTurnsBecomeResults) {
  const std::vector<std::pair<WorkspaceCommandResult, Result>> cases{
      {{QStringLiteral("The meeting is at noon."), Status::succeeded}, Result::formatted(QStringLiteral("The meeting is at noon."))},
      {{QStringLiteral("\n  Hello, Sam.\n\n"), Status::succeeded}, Result::formatted(QStringLiteral("Hello, Sam."))},
      {{QStringLiteral("line one\nline two"), Status::succeeded}, Result::formatted(QStringLiteral("line one\nline two"))},
      {{QStringLiteral("Codex completed."), Status::succeeded}, Result::fallback(QStringLiteral("empty_output"))},
      {{QStringLiteral(" Codex completed.\n"), Status::succeeded}, Result::fallback(QStringLiteral("empty_output"))},
      {{QStringLiteral(" \n\t"), Status::succeeded}, Result::fallback(QStringLiteral("empty_output"))},
      {{QStringLiteral("Codex App Server command timed out."), Status::failed}, Result::fallback(QStringLiteral("turn_failed"))},
      {{QStringLiteral("Stopped."), Status::cancelled}, Result::fallback(QStringLiteral("turn_cancelled"))},
      {{QStringLiteral("No workspace."), Status::missingWorkspace}, Result::fallback(QStringLiteral("turn_missingWorkspace"))},
  };
  for (const auto& [turn, expected] : cases) {
    EXPECT_EQ(DictationTextFormatter::resultOf(turn), expected) << turn.summary.toStdString();
  }
}

// Counts the launch, then throws the missing-executable error. The co_return after the throw makes
// the function a coroutine, so the throw surfaces through the returned task.
Task<CodexAppServerSessionStore::Transport> noAgent(std::shared_ptr<int> launches, std::stop_token) {
  ++*launches;
  throw CodexAppServerStdioTransportError::missingCodexExecutable();
  co_return nullptr;
}

// Every executor this fixture makes has a transport that cannot start, so each turn fails without
// any process running.
struct FormatterFixture {
  std::shared_ptr<int> launches = std::make_shared<int>(0);
  int executorsMade = 0;
  std::vector<QString> foldersAsked;
  // Records each time the working folder is asked for, which shows whether, and how often, a turn
  // got that far.
  DictationTextFormatter formatter{[this] {
                                     foldersAsked.push_back(QStringLiteral("/tmp"));
                                     return QStringLiteral("/tmp");
                                   },
                                   [this] {
                                     // Counts the executors built, to prove that prewarm and blank
                                     // input do not build extra ones.
                                     ++executorsMade;
                                     DictationTextFormatter::DedicatedExecutorOptions o;
                                     o.makeTransport = [launches = launches](std::stop_token token) {
                                       return noAgent(launches, std::move(token));
                                     };
                                     return DictationTextFormatter::makeDedicatedExecutor(std::move(o));
                                   }};

  // Bounds each turn at 30 s. An unfinished task yields the "(not finished)" fallback, and
  // EXPECT_TRUE reports the failure.
  Result run(Task<Result> task) {
    auto out = test::finish(std::move(task), 30s);
    EXPECT_TRUE(out->done);
    return out->value.value_or(Result::fallback(QStringLiteral("(not finished)")));
  }
};

TEST(DictationTextFormatterTest, BlankInputRunsNoTurn) {
  FormatterFixture f;
  // The input includes an ideographic space, so blankness is judged by Unicode whitespace. Blank
  // dictation is formatted as empty text, not as a fallback.
  EXPECT_EQ(f.run(f.formatter.format(QStringLiteral(" \n\t \u3000"), app("kitty"))), Result::formatted(QString()));
  // A blank instruction is an "empty_instruction" fallback whether or not there is selected text.
  EXPECT_EQ(f.run(f.formatter.formatEdit(QStringLiteral("\n  "), QStringLiteral("selected"), std::nullopt)),
            Result::fallback(QStringLiteral("empty_instruction")));
  EXPECT_EQ(f.run(f.formatter.formatEdit(QString(), QString(), std::nullopt)),
            Result::fallback(QStringLiteral("empty_instruction")));
  // Blank input stops before any executor, folder request or launch.
  EXPECT_EQ(f.executorsMade, 0);
  EXPECT_FALSE(f.formatter.hasExecutor());
  EXPECT_TRUE(f.foldersAsked.empty());
  EXPECT_EQ(*f.launches, 0);
}

TEST(DictationTextFormatterTest, PrewarmMakesTheExecutorOnceAndStartsNothing) {
  FormatterFixture f;
  // The second prewarm finds the executor already there and builds no other.
  f.formatter.prewarm();
  f.formatter.prewarm();
  EXPECT_TRUE(f.formatter.hasExecutor());
  EXPECT_EQ(f.executorsMade, 1);
  EXPECT_EQ(*f.launches, 0);

  // The agent cannot be found: each turn fails, which is a fallback, never an error; the one
  // executor is kept for the next turn.
  EXPECT_EQ(f.run(f.formatter.format(QStringLiteral("hello"), std::nullopt)),
            Result::fallback(QStringLiteral("turn_failed")));
  EXPECT_EQ(f.run(f.formatter.formatEdit(QStringLiteral("shorter"), QString(), std::nullopt)),
            Result::fallback(QStringLiteral("turn_failed")));
  EXPECT_EQ(f.executorsMade, 1);
  // At least one launch per failed turn: the missing agent is tried again each time, never
  // remembered as gone.
  EXPECT_GE(*f.launches, 2);
  // Each of the two turns asks for the folder once before starting its transport.
  EXPECT_EQ(f.foldersAsked.size(), 2u);
  // Cleans up whatever the failed starts spawned, so it cannot outlive the test.
  destroyAllSpawned();

  // The production factory, too, only makes the executor.
  DictationTextFormatter standard(nullptr);
  // Constructed with a null argument, prewarm still builds the executor without running a turn.
  standard.prewarm();
  EXPECT_TRUE(standard.hasExecutor());
}

// The stand-in the dictation controller's tests use answers through the same interface.
TEST(DictationTextFormatterTest, TheFakeAnswersFromItsScript) {
  test::FakeDictationTextFormatter fake;
  DictationTextFormatting& formatter = fake;
  // The first call takes this scripted answer from the queue.
  fake.answers.push_back(Result::fallback(QStringLiteral("turn_failed")));
  formatter.prewarm();
  EXPECT_EQ(test::finish(formatter.format(QStringLiteral("hi"), std::nullopt), 5s)->value,
            Result::fallback(QStringLiteral("turn_failed")));
  // With the script used up, the edit comes back formatted as its text unchanged.
  EXPECT_EQ(test::finish(formatter.formatEdit(QStringLiteral("shorter"), QStringLiteral("long text"), app("kitty")), 5s)->value,
            Result::formatted(QStringLiteral("long text")));
  ASSERT_EQ(fake.calls.size(), 2u);
  // The fake records each call's context, so the edit's "kitty" context can be checked after the
  // call.
  EXPECT_EQ(fake.calls[1].appContext, app("kitty"));
  EXPECT_EQ(fake.prewarms, 1);
}

// The stop is requested before the call, so the turn ends as "turn_cancelled", not "turn_failed",
// even though the agent cannot be found.
TEST(DictationTextFormatterTest, StoppedTurnIsCancelled) {
  FormatterFixture f;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(f.run(f.formatter.format(QStringLiteral("hello"), std::nullopt, stop.get_token())),
            Result::fallback(QStringLiteral("turn_cancelled")));
  destroyAllSpawned();
}

}  // namespace
}  // namespace kestrin
