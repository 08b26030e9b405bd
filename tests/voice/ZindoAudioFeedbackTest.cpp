// What part of a result is read aloud.

#include <gtest/gtest.h>

#include "voice/ZindoAudioFeedback.h"

namespace kestrin {
namespace {

TEST(ZindoAudioFeedbackTest, FirstSentence) {
  struct Case {
    QString text;
    int max;
    QString expected;
  };
  const QString ellipsis = QStringLiteral("…");
  const Case cases[] = {
      {QStringLiteral("  Done. Two files changed.  "), 120, QStringLiteral("Done.")},
      {QStringLiteral("Is it done? Yes."), 120, QStringLiteral("Is it done?")},
      {QStringLiteral("Wow! Great."), 120, QStringLiteral("Wow!")},
      {QStringLiteral("完成了。下一步"), 120, QStringLiteral("完成了。")},
      {QStringLiteral("本当？はい"), 120, QStringLiteral("本当？")},
      {QStringLiteral("すごい！はい"), 120, QStringLiteral("すごい！")},
      {QStringLiteral("\n no mark at all \n"), 120, QStringLiteral("no mark at all")},
      {QStringLiteral("Version 1.2 is out"), 120, QStringLiteral("Version 1.")},
      {QStringLiteral("abcdef"), 6, QStringLiteral("abcdef")},
      {QStringLiteral("abcdefg"), 6, QStringLiteral("abcde") + ellipsis},
      // Characters as a person counts them: a flag is one.
      {QStringLiteral("🇫🇷🇫🇷🇫🇷"), 2, QStringLiteral("🇫🇷") + ellipsis},
      {QStringLiteral("anything"), 0, ellipsis},
      {QStringLiteral("   "), 120, QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZindoAudioFeedback::firstSentence(c.text, c.max), c.expected) << c.text.toStdString() << " / " << c.max;
  }
  EXPECT_EQ(ZindoAudioFeedback::firstSentence(QString(130, QLatin1Char('a'))).size(), 120);
}

}  // namespace
}  // namespace kestrin
