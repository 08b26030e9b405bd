// The kind of application dictated text goes to: the original bundle identifiers and the Linux
// desktop-entry ids of the same apps and their peers, compared without regard to case; the
// analytics words and style hints; and which ids are terminals (pasted with Control+Shift+V).

#include <gtest/gtest.h>

#include "voice/dictation/DictationAppContext.h"

namespace kestrin {
namespace {

using Category = DictationAppCategory;

struct CategoryCase {
  std::optional<QString> id;
  Category category;
  bool terminal;
};

TEST(DictationAppCategoryTest, IdsPickTheirCategory) {
  const std::vector<CategoryCase> cases{
      // The original identifiers.
      {QStringLiteral("com.apple.mail"), Category::email, false},
      {QStringLiteral("com.superhuman.electron"), Category::email, false},
      {QStringLiteral("com.tinyspeck.slackmacgap"), Category::chat, false},
      {QStringLiteral("net.whatsapp.WhatsApp"), Category::chat, false},
      {QStringLiteral("com.microsoft.VSCode"), Category::codeEditorOrTerminal, false},
      {QStringLiteral("com.todesktop.230313mzl4w4u92"), Category::codeEditorOrTerminal, false},
      {QStringLiteral("com.apple.Terminal"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("com.mitchellh.ghostty"), Category::codeEditorOrTerminal, true},
      // Linux e-mail clients.
      {QStringLiteral("thunderbird"), Category::email, false},
      {QStringLiteral("org.mozilla.Thunderbird"), Category::email, false},
      {QStringLiteral("org.gnome.Evolution"), Category::email, false},
      {QStringLiteral("org.gnome.Geary"), Category::email, false},
      // Linux messengers.
      {QStringLiteral("slack"), Category::chat, false},
      {QStringLiteral("com.discordapp.Discord"), Category::chat, false},
      {QStringLiteral("signal-desktop"), Category::chat, false},
      {QStringLiteral("org.telegram.desktop"), Category::chat, false},
      {QStringLiteral("im.riot.Riot"), Category::chat, false},
      // Linux editors and terminals.
      {QStringLiteral("code"), Category::codeEditorOrTerminal, false},
      {QStringLiteral("com.visualstudio.code"), Category::codeEditorOrTerminal, false},
      {QStringLiteral("org.gnome.Terminal"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("org.kde.konsole"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("debian-xterm"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("xterm"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("kitty"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("Alacritty"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("org.wezfurlong.wezterm"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("com.mitchellh.ghostty"), Category::codeEditorOrTerminal, true},
      // Case does not matter, in either the original ids or ours.
      {QStringLiteral("com.apple.Mail"), Category::email, false},
      {QStringLiteral("COM.MICROSOFT.VSCODE"), Category::codeEditorOrTerminal, false},
      {QStringLiteral("alacritty"), Category::codeEditorOrTerminal, true},
      {QStringLiteral("Org.Gnome.Geary"), Category::email, false},
      // No id, an empty one, a browser, and ids that are only close to a listed one.
      {std::nullopt, Category::unknown, false},
      {QString(), Category::unknown, false},
      {QStringLiteral("firefox-esr"), Category::unknown, false},
      {QStringLiteral("org.gnome.TextEditor"), Category::unknown, false},
      {QStringLiteral(" thunderbird"), Category::unknown, false},
      {QStringLiteral("org.gnome"), Category::unknown, false},
      {QStringLiteral("kitty.desktop"), Category::unknown, false},
  };
  for (const auto& c : cases) {
    const QString label = c.id ? QStringLiteral("'%1'").arg(*c.id) : QStringLiteral("(none)");
    EXPECT_EQ(dictationAppCategory(c.id), c.category) << label.toStdString();
    EXPECT_EQ(dictationAppIsTerminal(c.id), c.terminal) << label.toStdString();
    const DictationAppContext context{c.id, QStringLiteral("Some App")};
    EXPECT_EQ(context.category(), c.category) << label.toStdString();
    EXPECT_EQ(context.isTerminal(), c.terminal) << label.toStdString();
  }
}

TEST(DictationAppCategoryTest, WordsAndHints) {
  EXPECT_EQ(dictationAppCategoryRawValue(Category::email), "email");
  EXPECT_EQ(dictationAppCategoryRawValue(Category::chat), "chat");
  EXPECT_EQ(dictationAppCategoryRawValue(Category::codeEditorOrTerminal), "code_editor_or_terminal");
  EXPECT_EQ(dictationAppCategoryRawValue(Category::unknown), "unknown");

  // The hints' sizes in UTF-8 bytes, each without a final line feed; unknown has none.
  const std::vector<std::pair<Category, qsizetype>> sizes{
      {Category::email, 185}, {Category::chat, 204}, {Category::codeEditorOrTerminal, 209}};
  for (const auto& [category, bytes] : sizes) {
    const auto hint = dictationAppCategoryStyleHint(category);
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->toUtf8().size(), bytes) << dictationAppCategoryRawValue(category).toStdString();
    EXPECT_FALSE(hint->endsWith(QLatin1Char('\n')));
  }
  EXPECT_FALSE(dictationAppCategoryStyleHint(Category::unknown).has_value());
  EXPECT_TRUE(dictationAppCategoryStyleHint(Category::chat)->contains(QStringLiteral("speaker's phrasing")));
}

TEST(DictationAppCategoryTest, ContextsCompareByBothFields) {
  const DictationAppContext a{QStringLiteral("kitty"), QStringLiteral("kitty")};
  EXPECT_EQ(a, (DictationAppContext{QStringLiteral("kitty"), QStringLiteral("kitty")}));
  EXPECT_NE(a, (DictationAppContext{QStringLiteral("kitty"), QStringLiteral("Kitty")}));
  EXPECT_NE(a, (DictationAppContext{std::nullopt, QStringLiteral("kitty")}));
}

}  // namespace
}  // namespace kestrin
