#pragma once
// The language step of system dictation as the dictation controller uses it: clean a transcript
// up, apply a spoken instruction to selected text, and get ready for either at the key press.

#include <QString>
#include <optional>
#include <stop_token>

#include "support/Task.h"
#include "voice/dictation/DictationAppContext.h"
#include "voice/dictation/DictationFormatterResult.h"

namespace kestrin {

class DictationTextFormatting {
 public:
  virtual ~DictationTextFormatting() = default;
  // Never fails: every failure is a fallback. A stopped token ends the turn as "turn_cancelled".
  virtual Task<DictationFormatterResult> format(QString transcript, std::optional<DictationAppContext> appContext,
                                                std::stop_token token = {}) = 0;
  virtual Task<DictationFormatterResult> formatEdit(QString instruction, QString selectedText,
                                                    std::optional<DictationAppContext> appContext,
                                                    std::stop_token token = {}) = 0;
  // Readies what the first turn needs; starts no process.
  virtual void prewarm() = 0;
};

}  // namespace kestrin
