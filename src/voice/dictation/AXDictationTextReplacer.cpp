#include "voice/dictation/AXDictationTextReplacer.h"

#include "support/KestrinLogging.h"
#include "voice/dictation/AXAccessibilityWaker.h"
#include "voice/dictation/AXDictationSelectionEditor.h"
#include "voice/dictation/DictationReplacementPlanner.h"

namespace kestrin {

AXDictationTextReplacer::AXDictationTextReplacer(std::shared_ptr<DesktopTextFields> fields, Clock& clock)
    : fields_(std::move(fields)), clock_(clock) {}

Task<DictationPastePreparationOutcome> AXDictationTextReplacer::prepareRawForPaste(QString rawText, QString cleanedText,
                                                                                   std::optional<qint64> targetProcessID,
                                                                                   std::stop_token token) {
  using Outcome = DictationPastePreparationOutcome;
  if (cleanedText == rawText) co_return Outcome::unverified;
  if (!targetProcessID) co_return Outcome::unverified;
  // The field must be the focused element of the active window, and that window the target's.
  const DesktopFocusedField field =
      co_await AXAccessibilityWaker::focusedElementWakingIfNeeded(fields_, clock_, *targetProcessID, token);
  if (!field.element) {
    qCDebug(kestrinVoiceLog).noquote()
        << QStringLiteral("dictationReplace: no focused element status=%1 → keep raw").arg(field.status);
    co_return Outcome::unverified;
  }
  const QString role = field.role.isEmpty() ? QStringLiteral("nil") : field.role;
  if (field.password) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationReplace: password field role=") + role +
                                              QStringLiteral(" → keep raw");
    co_return Outcome::unverified;
  }
  const DesktopFieldText current = co_await fields_->fieldText(*field.element, token);
  if (!current.value) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationReplace: unreadable value role=") + role +
                                              QStringLiteral(" → keep raw");
    co_return Outcome::unverified;
  }
  // Only an insertion point is a caret: with a selection the raw text has no place before it.
  std::optional<qsizetype> caret;
  if (current.selection && current.selection->length == 0) caret = current.selection->location;
  const auto plan = DictationReplacementPlanner::plan(*current.value, caret, rawText, cleanedText);
  if (!plan) {
    qCDebug(kestrinVoiceLog).noquote()
        << QStringLiteral(
               "dictationReplace: safety check failed role=%1 valueLength=%2 caret=%3 rawLength=%4 "
               "→ keep raw")
               .arg(role)
               .arg(current.value->size())
               .arg(caret ? QString::number(*caret) : QStringLiteral("nil"))
               .arg(rawText.size());
    co_return Outcome::unverified;
  }
  const bool verified =
      co_await AXDictationSelectionEditor::selectAndVerify(fields_, plan->range, rawText, *field.element, token);
  if (!verified) co_return Outcome::unverified;
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictationReplace: ready rawLength=%1").arg(rawText.size());
  co_return Outcome::selectionReady;
}

Task<bool> AXDictationTextReplacer::isPasswordField(std::optional<qint64> targetProcessID, std::stop_token token) {
  if (!targetProcessID) co_return false;
  const DesktopFocusedField field = co_await AXAccessibilityWaker::focusedElement(fields_, *targetProcessID, token);
  co_return field.element && field.password;
}

}  // namespace kestrin
