// The raw values of element actions and set_text modes, as the agent's tools name them.

#include <gtest/gtest.h>

#include "platform/accessibility/DesktopElementAction.h"

namespace kestrin {
namespace {

TEST(DesktopElementActionRaw, MatchIsExactAndCaseSensitive) {
  EXPECT_EQ(desktopElementActionFromRaw(QStringLiteral("showMenu")), DesktopElementAction::showMenu);
  for (const char* bad : {"Press", " press", "showmenu", ""}) {
    EXPECT_FALSE(desktopElementActionFromRaw(QString::fromLatin1(bad))) << bad;
  }
  EXPECT_EQ(desktopSetTextModeFromRaw(QStringLiteral("insert")), DesktopSetTextMode::insert);
  EXPECT_FALSE(desktopSetTextModeFromRaw(QStringLiteral("Replace")));
}

}  // namespace
}  // namespace kestrin
