#pragma once
// The raw-first replacer over the focused text field: after the raw transcript was pasted and the
// cleaned text is ready, it selects the raw transcript just before the caret, but only when the
// field verifiably still holds it there. It only selects; the paste that follows replaces it.

#include <memory>

#include "platform/accessibility/DesktopTextFields.h"
#include "support/ClockHandle.h"
#include "voice/dictation/DictationSelectionSnapshot.h"
#include "voice/dictation/DictationTextReplacing.h"

namespace kestrin {

class AXDictationTextReplacer final : public DictationTextReplacing {
 public:
  // The clock times the wait after waking an application.
  AXDictationTextReplacer(std::shared_ptr<DesktopTextFields> fields, Clock& clock);

  Task<DictationPastePreparationOutcome> prepareRawForPaste(QString rawText, QString cleanedText,
                                                            std::optional<qint64> targetProcessID,
                                                            std::stop_token token) override;
  Task<bool> isPasswordField(std::optional<qint64> targetProcessID, std::stop_token token) override;

 private:
  std::shared_ptr<DesktopTextFields> fields_;
  ClockHandle clock_;
};

}  // namespace kestrin
