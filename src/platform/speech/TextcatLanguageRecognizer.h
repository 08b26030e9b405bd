#pragma once
// Language identification over libexttextcat's n-gram fingerprints. Texts with fewer letters
// than a minimum are not judged: on a few words (or on digits) the guesses are mostly wrong.

#include <QString>
#include <optional>

#include "platform/speech/LanguageRecognizing.h"

namespace kestrin {

class TextcatLanguageRecognizer final : public LanguageRecognizing {
 public:
  // Below about 25 letters the fingerprints mistake short English sentences for Danish or Scots
  // often enough that the default voice is the better choice.
  static constexpr int defaultMinimumLetters = 25;

  // dataDir holds fpdb.conf and the *.lm fingerprints; empty means the installed set.
  explicit TextcatLanguageRecognizer(int minimumLetters = defaultMinimumLetters, QString dataDir = {});
  ~TextcatLanguageRecognizer() override;
  TextcatLanguageRecognizer(const TextcatLanguageRecognizer&) = delete;
  TextcatLanguageRecognizer& operator=(const TextcatLanguageRecognizer&) = delete;

  // Loads the fingerprints now (some 50 ms), so the first read-back does not pay for it.
  void prewarm() { handle(); }

  std::optional<QString> dominantLanguage(const QString& text) override;

  // "[de--utf8][nl--utf8]" -> "de"; "[zh-CN-utf8]" -> "zh-CN"; "UNKNOWN" or "SHORT" -> nothing.
  static std::optional<QString> languageFromClassification(const QString& classification);

 private:
  void* handle();

  int minimumLetters_;
  QString dataDir_;
  bool tried_ = false;
  void* handle_ = nullptr;
};

}  // namespace kestrin
