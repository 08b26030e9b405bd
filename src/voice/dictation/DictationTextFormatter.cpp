/*
 * Turns a transcript, or a spoken edit instruction with its selected text, into a prompt. It runs
 * that prompt as one read-only turn on an executor shared by all calls, then maps the turn's
 * result to formatted text or a fallback reason. The executor is made by an injected factory on
 * first use or on prewarm, and kept for the formatter's life. Each turn's timeout scales with the
 * text's grapheme count, and a debug line is logged when the turn begins and when it ends.
 */
#include "voice/dictation/DictationTextFormatter.h"

#include <QDir>
#include <QStringList>
#include <cmath>
#include <utility>

#include "agent_client/session/CodexAppServerTransportFactory.h"
#include "agent_client/turns/CodexAppServerTurnRequest.h"
#include "platform/system/DefaultsStore.h"
#include "support/KestrinLogging.h"
#include "support/Text.h"

namespace kestrin {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The agent's own summary of a turn that ended without any message text.
const QString completedWithoutText = QStringLiteral("Codex completed.");

// Joined with newlines, so the empty entry leaves a blank line between the task lines and the
// rules; prompt appends the hint and the transcript after the last rule.
const QString cleanupInstructions = QStringList{
    QStringLiteral("You are a dictation cleanup helper. Operate on the transcript below."),
    QStringLiteral("Return ONLY the cleaned transcript text with no preamble, quotes, or commentary."),
    QString(),
    QStringLiteral("Rules:"),
    QStringLiteral("- Remove filler words (um, uh, like, you know, えーと, あの, etc.)."),
    QStringLiteral("- Fix punctuation and line breaks so the text reads as natural writing."),
    QStringLiteral("- Fix obvious speech-to-text artifacts when the intended word is clear."),
    QStringLiteral("- Never add, remove, or reword meaningful content."),
    QStringLiteral("- Keep the language of the input unchanged."),
}.join(QLatin1Char('\n'));

// Same layout as the cleanup text; editPrompt appends the hint, the instruction and the selected
// text after the last rule.
const QString editInstructions = QStringList{
    QStringLiteral("You are a text editing helper. Apply the spoken instruction to the text below."),
    QStringLiteral("Return ONLY the rewritten text with no preamble, quotes, or commentary."),
    QString(),
    QStringLiteral("Rules:"),
    QStringLiteral("- Apply the instruction faithfully; change nothing the instruction does not cover."),
    QStringLiteral("- Keep the language of the text unchanged unless the instruction says otherwise."),
    QStringLiteral("- Preserve meaning except where the instruction requires changing it."),
    QStringLiteral("- If the instruction cannot be applied to this text, return the text unchanged."),
}.join(QLatin1Char('\n'));

// No context gives no hint; otherwise the hint is whatever the context's category maps to.
std::optional<QString> styleHintOf(const std::optional<DictationAppContext>& appContext) {
  if (!appContext) return std::nullopt;
  return dictationAppCategoryStyleHint(appContext->category());
}

// Seconds as the diagnostic lines show them: "10.01", "60.0".
QString secondsText(double seconds) {
  // text::shortest gives "10.01" for 10.01 but "60" for 60; a result with no point or exponent
  // gets ".0" appended, so 60 shows as "60.0".
  std::string text = text::shortest(seconds);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

// Wraps an already known result in a task so the early returns of format and formatEdit have the
// same type as a real turn.
Task<DictationFormatterResult> settled(DictationFormatterResult result) { co_return result; }

// One turn on the executor, held for as long as the turn runs, with the closing diagnostic line.
Task<DictationFormatterResult> runFormatterTurn(std::shared_ptr<CodexAppServerExecutor> executor,
                                                CodexAppServerTurnRequest request, QString area,
                                                SteadyClock::time_point start, std::stop_token token) {
  const WorkspaceCommandResult result = co_await executor->runTurn(std::move(request), std::move(token));
  // Measured from the start taken in format or formatEdit, so the elapsed time also covers
  // building the request and fetching the executor.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
  qCDebug(kestrinVoiceLog).noquote() << area + QStringLiteral(": runTurn end status=") +
                                            DictationTextFormatter::statusName(result.status) +
                                            QStringLiteral(" elapsedMs=") + QString::number(elapsed.count()) +
                                            QStringLiteral(" summaryChars=") +
                                            QString::number(text::graphemeCount(result.summary));
  co_return DictationTextFormatter::resultOf(result);
}

// Every approval the agent asks for during a formatter turn is answered with cancel.
Task<CodexAppServerApprovalDecision> cancelApproval(CodexAppServerApprovalRequest, std::stop_token) {
  co_return CodexAppServerApprovalDecision::cancel;
}

}  // namespace

// The executor offers no dynamic tools and no developer instructions, and it cancels every
// approval. Its transport comes from the options or, when none is given, from the standard launch
// configured by options.defaults.
std::shared_ptr<CodexAppServerExecutor> DictationTextFormatter::makeDedicatedExecutor(
    DedicatedExecutorOptions options) {
  CodexAppServerExecutor::Options o;
  o.turnTimeout = options.turnTimeout;
  o.clock = options.clock;
  o.makeTransport = options.makeTransport ? std::move(options.makeTransport) : CodexAppServerTransportFactory::standardLaunch(options.defaults);
  o.dynamicToolSpecsResolver = [] { return std::vector<CodexAppServerDynamicToolSpec>{}; };
  o.developerInstructionsResolver = [](const std::string&) { return std::optional<std::string>(); };
  o.approvalHandler = [](CodexAppServerApprovalRequest request, std::stop_token token) {
    return cancelApproval(std::move(request), std::move(token));
  };
  return std::make_shared<CodexAppServerExecutor>(std::move(o));
}

// The closure keeps the raw DefaultsStore pointer, which must outlive it; a new executor is made
// on each call.
DictationTextFormatter::ExecutorFactory DictationTextFormatter::defaultExecutorFactory(DefaultsStore* defaults) {
  return [defaults] {
    DedicatedExecutorOptions options;
    options.defaults = defaults;
    return makeDedicatedExecutor(std::move(options));
  };
}

DictationTextFormatter::DictationTextFormatter(WorkingDirectoryProvider workingDirectoryProvider,
                                               ExecutorFactory makeExecutor)
    : workingDirectoryProvider_(std::move(workingDirectoryProvider)), makeExecutor_(std::move(makeExecutor)) {
  // Empty arguments are replaced: the working directory falls back to the home directory, and the
  // factory falls back to defaultExecutorFactory with its default argument.
  if (!workingDirectoryProvider_) workingDirectoryProvider_ = [] { return QDir::homePath(); };
  if (!makeExecutor_) makeExecutor_ = defaultExecutorFactory();
}

DictationTextFormatter::~DictationTextFormatter() = default;

std::shared_ptr<CodexAppServerExecutor> DictationTextFormatter::sharedExecutor() {
  // Only the first call creates the executor; later calls return the same one, so every turn
  // shares it.
  if (!executor_) executor_ = makeExecutor_();
  return executor_;
}

// Creates the executor ahead of the first format call, so that call does not pay for it.
void DictationTextFormatter::prewarm() { sharedExecutor(); }

double DictationTextFormatter::scaledTurnTimeoutSeconds(qsizetype textCharacters) {
  // Ten seconds plus one per hundred characters, capped at sixty. Example: 1 character gives 10.01
  // s, 250 give 12.5 s, and 5000 or more give 60 s.
  return std::min(60.0, static_cast<double>(textCharacters) / 100.0 + 10.0);
}

// The hint section is added only when a hint exists. The transcript goes in untrimmed, although
// format tested emptiness on a trimmed copy.
QString DictationTextFormatter::prompt(const QString& transcript, const std::optional<DictationAppContext>& appContext) {
  QString out = cleanupInstructions;
  if (const auto hint = styleHintOf(appContext)) {
    out += QStringLiteral("\nStyle hint (style only - never change meaning):\n") + *hint;
  }
  out += QStringLiteral("\n\nTranscript:\n") + transcript;
  return out;
}

// The optional hint sits between the rules and the instruction, and the selected text comes last
// under its own label.
QString DictationTextFormatter::editPrompt(const QString& instruction, const QString& selectedText,
                                           const std::optional<DictationAppContext>& appContext) {
  QString out = editInstructions;
  if (const auto hint = styleHintOf(appContext)) {
    out += QStringLiteral("\nStyle hint (style only - never change meaning beyond the instruction):\n") + *hint;
  }
  out += QStringLiteral("\n\nInstruction (spoken, may contain filler words):\n") + instruction +
         QStringLiteral("\n\nText:\n") + selectedText;
  return out;
}

QString DictationTextFormatter::statusName(WorkspaceCommandResultStatus status) {
  // Each enumerator maps to its own name; the trailing return covers a value outside them.
  switch (status) {
    case WorkspaceCommandResultStatus::succeeded: return QStringLiteral("succeeded");
    case WorkspaceCommandResultStatus::failed: return QStringLiteral("failed");
    case WorkspaceCommandResultStatus::cancelled: return QStringLiteral("cancelled");
    case WorkspaceCommandResultStatus::missingWorkspace: return QStringLiteral("missingWorkspace");
  }
  return QStringLiteral("failed");
}

DictationFormatterResult DictationTextFormatter::resultOf(const WorkspaceCommandResult& result) {
  // Anything but success becomes a fallback named after its status, for example turn_cancelled.
  if (result.status != WorkspaceCommandResultStatus::succeeded) {
    return DictationFormatterResult::fallback(QStringLiteral("turn_") + statusName(result.status));
  }
  const QString answer = text::trimmed(result.summary);
  // A success whose trimmed summary is empty, or is the agent's own no-text summary, is treated as
  // no output.
  if (answer.isEmpty() || answer == completedWithoutText) {
    return DictationFormatterResult::fallback(QStringLiteral("empty_output"));
  }
  return DictationFormatterResult::formatted(answer);
}

Task<DictationFormatterResult> DictationTextFormatter::format(QString transcript,
                                                              std::optional<DictationAppContext> appContext,
                                                              std::stop_token token) {
  const QString trimmed = text::trimmed(transcript);
  // Blank input needs no turn: it settles at once as formatted empty text.
  if (trimmed.isEmpty()) return settled(DictationFormatterResult::formatted(QString()));
  // Graphemes drive both the logged size and the timeout; for example, a 300-grapheme transcript
  // gets 13 s.
  const qsizetype characters = text::graphemeCount(trimmed);
  const double limit = scaledTurnTimeoutSeconds(characters);
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationFormatter: runTurn begin chars=") +
                                            QString::number(characters) + QStringLiteral(" timeoutS=") +
                                            secondsText(limit);
  const auto start = SteadyClock::now();
  auto executor = sharedExecutor();
  CodexAppServerTurnRequest request;
  request.prompt = text::toStd(prompt(transcript, appContext));
  request.cwd = text::toStd(workingDirectoryProvider_());
  // Both kinds of turn run under a read-only sandbox policy in the provided working directory.
  request.sandboxPolicy = "readOnly";
  // Seconds become milliseconds rounded to the nearest unit: 12.5 s becomes 12500 ms.
  request.turnTimeoutOverride = std::chrono::milliseconds(std::llround(limit * 1000.0));
  return runFormatterTurn(std::move(executor), std::move(request), QStringLiteral("dictationFormatter"), start,
                          std::move(token));
}

Task<DictationFormatterResult> DictationTextFormatter::formatEdit(QString instruction, QString selectedText,
                                                                  std::optional<DictationAppContext> appContext,
                                                                  std::stop_token token) {
  const QString trimmed = text::trimmed(instruction);
  // Unlike a blank transcript, a blank instruction is a fallback with a reason rather than an
  // empty formatted result.
  if (trimmed.isEmpty()) return settled(DictationFormatterResult::fallback(QStringLiteral("empty_instruction")));
  // The timeout scales with the selected text, not the instruction, whose length is only logged.
  const qsizetype selectedCharacters = text::graphemeCount(selectedText);
  const double limit = scaledTurnTimeoutSeconds(selectedCharacters);
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEditFormatter: runTurn begin instructionChars=") +
                                            QString::number(text::graphemeCount(trimmed)) +
                                            QStringLiteral(" selectedChars=") + QString::number(selectedCharacters) +
                                            QStringLiteral(" timeoutS=") + secondsText(limit);
  const auto start = SteadyClock::now();
  auto executor = sharedExecutor();
  CodexAppServerTurnRequest request;
  // The untrimmed instruction goes into the prompt.
  request.prompt = text::toStd(editPrompt(instruction, selectedText, appContext));
  request.cwd = text::toStd(workingDirectoryProvider_());
  request.sandboxPolicy = "readOnly";
  request.turnTimeoutOverride = std::chrono::milliseconds(std::llround(limit * 1000.0));
  return runFormatterTurn(std::move(executor), std::move(request), QStringLiteral("dictationEditFormatter"), start,
                          std::move(token));
}

}  // namespace kestrin
