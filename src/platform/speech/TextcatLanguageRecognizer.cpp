/*
 * Identifies the main language of a text with libexttextcat's fingerprints. A text is trimmed, and
 * one with too few letters is turned away before the fingerprints are touched. The library handle
 * is loaded on first use and kept until the recogniser is destroyed. The library's bracketed
 * classification is cut down to a language code, or a language-country code.
 */
#include "platform/speech/TextcatLanguageRecognizer.h"

#include <textcat.h>

#include <QDir>

#include "support/ConsoleLine.h"
#include "support/Text.h"

namespace kestrin {

namespace {

// Counts UCS-4 code points rather than UTF-16 units, so a letter outside the Basic Multilingual
// Plane counts once, not twice.
int letterCount(const QString& text) {
  int letters = 0;
  for (const char32_t c : text.toUcs4()) {
    if (QChar::isLetter(c)) ++letters;
  }
  return letters;
}

}  // namespace

TextcatLanguageRecognizer::TextcatLanguageRecognizer(int minimumLetters, QString dataDir)
    : minimumLetters_(minimumLetters),
      dataDir_(dataDir.isEmpty() ? QStringLiteral(KESTRIN_TEXTCAT_DATA_DIR) : std::move(dataDir)) {}

TextcatLanguageRecognizer::~TextcatLanguageRecognizer() {
  if (handle_) textcat_Done(handle_);
}

void* TextcatLanguageRecognizer::handle() {
  // tried_ makes the load run at most once. After a failed load, handle_ stays null and every
  // later call returns null without trying again.
  if (tried_) return handle_;
  tried_ = true;
  // The prefix ends in a slash because it is given as the prefix for the fingerprint files that
  // fpdb.conf lists.
  const QString prefix = QDir(dataDir_).absolutePath() + QLatin1Char('/');
  const std::string conf = text::toStd(prefix + QStringLiteral("fpdb.conf"));
  const std::string prefixBytes = text::toStd(prefix);
  handle_ = special_textcat_Init(conf.c_str(), prefixBytes.c_str());
  if (!handle_) {
    ConsoleLine::print("SpeechOutputClient: language fingerprints not found in " + prefixBytes +
                       "; results are read in the default voice");
  }
  return handle_;
}

std::optional<QString> TextcatLanguageRecognizer::languageFromClassification(const QString& classification) {
  if (!classification.startsWith(QLatin1Char('['))) return std::nullopt;
  const qsizetype end = classification.indexOf(QLatin1Char(']'));
  // end is -1 when there is no ']' and 1 for "[]". Both mean there is no first entry to read. Only
  // the first bracketed entry is used.
  if (end < 2) return std::nullopt;
  // Entries are "language-country-encoding", country often empty.
  const QStringList parts = classification.mid(1, end - 1).split(QLatin1Char('-'));
  if (parts.isEmpty() || parts.front().isEmpty()) return std::nullopt;
  QString code = parts.front();
  // "[zh-CN-utf8]" splits into zh, CN, utf8 and gives "zh-CN". "[de--utf8]" has an empty second
  // part and gives "de". A two-part entry such as "[en-utf8]" gives "en".
  if (parts.size() >= 3 && !parts.at(1).isEmpty()) code += QLatin1Char('-') + parts.at(1);
  return code;
}

std::optional<QString> TextcatLanguageRecognizer::dominantLanguage(const QString& input) {
  const QString text = text::trimmed(input);
  // Text below the minimum never loads the fingerprints. Example: with 25, "Hello there" (10
  // letters) answers nothing.
  if (letterCount(text) < minimumLetters_) return std::nullopt;
  void* h = handle();
  if (!h) return std::nullopt;
  const QByteArray bytes = text.toUtf8();
  const char* result = textcat_Classify(h, bytes.constData(), static_cast<size_t>(bytes.size()));
  // A null classification from the library means there is no answer.
  if (!result) return std::nullopt;
  return languageFromClassification(QString::fromUtf8(result));
}

}  // namespace kestrin
