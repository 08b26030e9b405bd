#pragma once
// What a clean-up or edit turn gave: the text to insert, or a short reason word why there is none
// ("empty_instruction", "empty_output", "turn_failed", "turn_cancelled", "turn_missingWorkspace").

#include <QString>

namespace kestrin {

struct DictationFormatterResult {
  enum class Kind { formatted, fallback };

  Kind kind = Kind::fallback;
  // The text to insert when formatted; the reason word on a fallback.
  QString text;

  static DictationFormatterResult formatted(QString text) { return {Kind::formatted, std::move(text)}; }
  static DictationFormatterResult fallback(QString reason) { return {Kind::fallback, std::move(reason)}; }
  bool isFallback() const { return kind == Kind::fallback; }

  friend bool operator==(const DictationFormatterResult&, const DictationFormatterResult&) = default;
};

}  // namespace kestrin
