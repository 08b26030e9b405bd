// Language identification on real fingerprints, and reading the classifier's answer.

#include <gtest/gtest.h>

#include "platform/speech/TextcatLanguageRecognizer.h"

namespace kestrin {
namespace {

// The three paragraphs share one topic and about the same length, so only the language differs
// between them; the comparison with the expected code is exact, so a code with anything added to
// it fails.
TEST(TextcatLanguageRecognizer, RecognisesParagraphs) {
  TextcatLanguageRecognizer recognizer;
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("I opened the project folder and ran the tests. Two of them failed because the "
                      "configuration file was missing, so I created it with the default settings and "
                      "ran them again. Everything passes now."),
       QStringLiteral("en")},
      {QString::fromUtf8("Ich habe den Projektordner geöffnet und die Tests ausgeführt. Zwei davon sind "
                         "fehlgeschlagen, weil die Konfigurationsdatei fehlte. Ich habe sie mit den "
                         "Standardeinstellungen angelegt, und jetzt laufen alle Tests durch."),
       QStringLiteral("de")},
      {QString::fromUtf8("J'ai ouvert le dossier du projet et lancé les tests. Deux d'entre eux ont échoué "
                         "parce que le fichier de configuration manquait ; je l'ai créé avec les réglages "
                         "par défaut et maintenant tout fonctionne."),
       QStringLiteral("fr")},
  };
  for (const auto& [text, language] : cases) {
    // SCOPED_TRACE tags each failure with the expected code, so a miss shows which paragraph went
    // wrong.
    SCOPED_TRACE(language.toStdString());
    const auto recognised = recognizer.dominantLanguage(text);
    // ASSERT returns from the whole test, so the dereference below is never reached on an empty
    // answer, and the remaining languages go unchecked.
    ASSERT_TRUE(recognised.has_value());
    EXPECT_EQ(*recognised, language);
  }
}

// Empty text, a single word, digits only and punctuation only must all give nullopt rather than a
// guess.
TEST(TextcatLanguageRecognizer, ShortOrLetterlessTextsHaveNoLanguage) {
  TextcatLanguageRecognizer recognizer;
  for (const QString& text : {QString(), QStringLiteral("Done."), QStringLiteral("1234567890 1234567890 1234567890"),
                              QStringLiteral("... ??? !!! --- ((( ))) ;;; ::: ,,, ...")}) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_FALSE(recognizer.dominantLanguage(text).has_value());
  }
}

TEST(TextcatLanguageRecognizer, MissingFingerprintsMeanNoLanguage) {
  // A fingerprint folder that does not exist gives no language instead of an error, even for a
  // sentence long enough to judge.
  TextcatLanguageRecognizer recognizer(1, QStringLiteral("/nonexistent/fingerprints"));
  EXPECT_FALSE(recognizer.dominantLanguage(QStringLiteral("A sentence that is long enough to judge.")).has_value());
}

// The static parser takes the code from the first bracketed entry, so
// "[de--utf8][nl--utf8][af--utf8]" gives "de". A region stays, as in "zh-CN". "UNKNOWN", "SHORT",
// "[]" and an empty answer give nullopt.
TEST(TextcatLanguageRecognizer, ReadsTheClassifiersAnswer) {
  const std::vector<std::pair<QString, std::optional<QString>>> cases = {
      {QStringLiteral("[en--utf8]"), QStringLiteral("en")},
      {QStringLiteral("[de--utf8][nl--utf8][af--utf8]"), QStringLiteral("de")},
      {QStringLiteral("[zh-CN-utf8]"), QStringLiteral("zh-CN")},
      {QStringLiteral("UNKNOWN"), std::nullopt},
      {QStringLiteral("SHORT"), std::nullopt},
      {QStringLiteral("[]"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(answer.toStdString());
    EXPECT_EQ(TextcatLanguageRecognizer::languageFromClassification(answer), expected);
  }
}

}  // namespace
}  // namespace kestrin
