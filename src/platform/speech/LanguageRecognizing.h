#pragma once
// Tells which language a text is written in. Texts too short or too mixed to judge have no
// dominant language.

#include <QString>
#include <optional>

namespace kestrin {

class LanguageRecognizing {
 public:
  virtual ~LanguageRecognizing() = default;
  // A language code such as "en", "de" or "zh-CN"; nothing when the language is unknown.
  virtual std::optional<QString> dominantLanguage(const QString& text) = 0;
};

}  // namespace kestrin
