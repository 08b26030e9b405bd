#pragma once
// Selects the raw transcript that was just pasted, so that pasting the cleaned text replaces it;
// only where the focused field verifiably still holds it directly before the caret.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <stop_token>

#include "support/Task.h"
#include "voice/dictation/DictationPastePreparationOutcome.h"

namespace kestrin {

class DictationTextReplacing {
 public:
  virtual ~DictationTextReplacing() = default;
  // selectionReady once the raw text right before the caret of the application's focused element
  // is selected and read back; unverified when the texts are equal, there is no process, or the
  // raw text cannot be proved to stand there. Never fails.
  virtual Task<DictationPastePreparationOutcome> prepareRawForPaste(QString rawText, QString cleanedText,
                                                                    std::optional<qint64> targetProcessID,
                                                                    std::stop_token token) = 0;
  // True when the application's focused element is a password field: dictation into it is pasted
  // as spoken and never sent anywhere for clean-up or editing.
  virtual Task<bool> isPasswordField(std::optional<qint64> targetProcessID, std::stop_token token) = 0;
};

}  // namespace kestrin
