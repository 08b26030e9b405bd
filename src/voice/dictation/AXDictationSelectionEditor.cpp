#include "voice/dictation/AXDictationSelectionEditor.h"

#include "support/KestrinLogging.h"
#include "support/Text.h"
#include "voice/dictation/AXAccessibilityWaker.h"
#include "voice/dictation/DictationEditSplicePlanner.h"

namespace kestrin {

namespace {

QString roleOf(const DesktopFocusedField& field) { return field.role.isEmpty() ? QStringLiteral("nil") : field.role; }

QString characters(const QString& s) { return QString::number(text::graphemeCount(s)); }

// A target the rewritten text may go into: an editable field that is not a password field.
bool takesEdits(const DesktopFocusedField& field) { return field.editable && !field.password; }

}  // namespace

AXDictationSelectionEditor::AXDictationSelectionEditor(std::shared_ptr<DesktopTextFields> fields, Clock& clock)
    : fields_(std::move(fields)), clock_(clock) {}

Task<std::optional<DictationSelectionSnapshot>> AXDictationSelectionEditor::readSelection(
    std::optional<qint64> targetProcessID, std::stop_token token) {
  if (!targetProcessID) {
    capturedSelection_.reset();
    co_return std::nullopt;
  }
  const DesktopFocusedField field =
      co_await AXAccessibilityWaker::focusedElementWakingImmediately(fields_, *targetProcessID, token);
  if (!field.element) {
    capturedSelection_.reset();
    co_return std::nullopt;
  }
  // A password field's text is never read, let alone sent for an edit or a question.
  DesktopFieldText current;
  if (!field.password) {
    current = co_await fields_->fieldText(*field.element, token);
  }
  if (field.password || current.selectedText.isEmpty() || !current.selection ||
      current.selection->length != current.selectedText.size()) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: readSelection nil role=") + roleOf(field);
    capturedSelection_.reset();
    co_return std::nullopt;
  }
  DictationSelectionSnapshot snapshot{current.selectedText, {current.selection->location, current.selection->length}};
  capturedSelection_ = CapturedSelection{*field.element, snapshot};
  co_return snapshot;
}

Task<DictationPastePreparationOutcome> AXDictationSelectionEditor::prepareSelectionForPaste(
    DictationSelectionSnapshot snapshot, QString editedText, std::optional<qint64> targetProcessID,
    std::stop_token token) {
  using Outcome = DictationPastePreparationOutcome;
  if (!targetProcessID) co_return Outcome::unverified;
  // A capture serves one attempt only.
  std::optional<CapturedSelection> captured = std::move(capturedSelection_);
  capturedSelection_.reset();
  const QString count = characters(snapshot.text);
  const bool capturedThis = captured && captured->snapshot == snapshot;

  if (capturedThis) {
    // The captured field must still be the focused element of the active window: an edit never
    // lands in a field the user has left, and the focus is never moved back to it.
    const DesktopFocusedField now = co_await AXAccessibilityWaker::focusedElement(fields_, *targetProcessID, token);
    if (now.element != captured->element) {
      qCDebug(kestrinVoiceLog).noquote()
          << QStringLiteral("dictationEdit: target no longer focused status=%1 → clipboard fallback").arg(now.status);
      co_return Outcome::unverified;
    }
    if (!takesEdits(now)) {
      qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: not editable role=") + roleOf(now) +
                                                QStringLiteral(" → clipboard fallback");
      co_return Outcome::unverified;
    }
    const DesktopFieldText current = co_await fields_->fieldText(captured->element, token);
    if (selectionIsIntact(current.selectedText, snapshot)) {
      qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: ready via=intact-captured selectedChars=") +
                                                count;
      co_return Outcome::selectionReady;
    }
    if (current.value) {
      if (const auto plan = DictationEditSplicePlanner::plan(*current.value, snapshot, editedText)) {
        const bool verified =
            co_await selectAndVerify(fields_, plan->range, snapshot.text, captured->element, token);
        if (verified) {
          qCDebug(kestrinVoiceLog).noquote()
              << QStringLiteral("dictationEdit: ready via=captured selectedChars=") + count;
          co_return Outcome::selectionReady;
        }
      }
    }
  }

  const DesktopFocusedField field =
      co_await AXAccessibilityWaker::focusedElementWakingIfNeeded(fields_, clock_, *targetProcessID, token);
  const QString role = roleOf(field);
  if (!field.element) {
    qCDebug(kestrinVoiceLog).noquote()
        << QStringLiteral("dictationEdit: no focused element status=%1 → clipboard fallback").arg(field.status);
    co_return Outcome::unverified;
  }
  if (capturedThis && field.element != captured->element) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: target no longer focused role=") + role +
                                              QStringLiteral(" → clipboard fallback");
    co_return Outcome::unverified;
  }
  if (!takesEdits(field)) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: not editable role=") + role +
                                              QStringLiteral(" → clipboard fallback");
    co_return Outcome::unverified;
  }
  const DesktopFieldText current = co_await fields_->fieldText(*field.element, token);
  if (selectionIsIntact(current.selectedText, snapshot)) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: ready via=intact-refocused selectedChars=") +
                                              count;
    co_return Outcome::selectionReady;
  }
  if (!current.value) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: unreadable value role=") + role +
                                              QStringLiteral(" → clipboard fallback");
    co_return Outcome::unverified;
  }
  const auto plan = DictationEditSplicePlanner::plan(*current.value, snapshot, editedText);
  if (!plan) {
    qCDebug(kestrinVoiceLog).noquote()
        << QStringLiteral(
               "dictationEdit: selection changed role=%1 valueLength=%2 snapshotLength=%3 "
               "rangeLocation=%4 rangeLength=%5 → clipboard fallback")
               .arg(role)
               .arg(current.value->size())
               .arg(snapshot.text.size())
               .arg(snapshot.range.location)
               .arg(snapshot.range.length);
    for (const QString& line : spliceMismatchDiagnostics(*current.value, snapshot))
      qCDebug(kestrinVoiceLog).noquote() << line;
    co_return Outcome::unverified;
  }
  const bool verified = co_await selectAndVerify(fields_, plan->range, snapshot.text, *field.element, token);
  if (!verified) co_return Outcome::unverified;
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationEdit: ready via=refocused selectedChars=") + count;
  co_return Outcome::selectionReady;
}

std::vector<QString> AXDictationSelectionEditor::spliceMismatchDiagnostics(const QString& fieldValue,
                                                                           const DictationSelectionSnapshot& snapshot) {
  const auto& range = snapshot.range;
  if (range.location < 0 || range.length < 0 || range.location + range.length > fieldValue.size()) return {};
  const QString actual = fieldValue.mid(range.location, range.length);
  if (actual.size() != snapshot.text.size()) {
    return {QStringLiteral("dictationEdit: mismatch=length actual=%1 expected=%2").arg(actual.size()).arg(snapshot.text.size())};
  }
  for (qsizetype i = 0; i < actual.size(); ++i) {
    if (actual[i] != snapshot.text[i]) {
      return {QStringLiteral("dictationEdit: mismatch=content firstDiffAt=%1 actualUnit=%2 expectedUnit=%3")
                  .arg(i)
                  .arg(actual[i].unicode())
                  .arg(snapshot.text[i].unicode())};
    }
  }
  return {};
}

bool AXDictationSelectionEditor::selectionIsIntact(const QString& currentSelectedText,
                                                   const DictationSelectionSnapshot& snapshot) {
  return !currentSelectedText.isEmpty() && currentSelectedText == snapshot.text;
}

Task<bool> AXDictationSelectionEditor::selectAndVerify(std::shared_ptr<DesktopTextFields> fields,
                                                       DictationSelectionSnapshot::Range range, QString expectedText,
                                                       DesktopElementRef element, std::stop_token token) {
  // The write's own answer is not trusted either way: the selection read back decides.
  [[maybe_unused]] const int selected =
      co_await fields->selectText(element, DesktopTextRange{range.location, range.length}, token);
  const DesktopFieldText current = co_await fields->fieldText(element, token);
  co_return current.selectedText == expectedText;
}

}  // namespace kestrin
