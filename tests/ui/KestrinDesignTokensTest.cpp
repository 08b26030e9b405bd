#include <gtest/gtest.h>

#include "ui/style/KestrinDesignTokens.h"

namespace kestrin {
namespace {

TEST(KestrinDesignTokensTest, HexTextsGiveTheColourOfTheirLowSixDigits) {
  struct Case {
    const char* text;
    QRgb rgb;
  } cases[] = {
      {"#2563eb", 0x2563eb},
      {"2563EB", 0x2563eb},
      {"  #2563eb\n", 0x2563eb},
      {"#FFF", 0x000fff},         // short: the low digits, not white
      {"#GG0000", 0x000000},      // no hex digits: black
      {"#80FF0000", 0xff0000},    // eight digits: the leading pair is dropped
      {"", 0x000000},
      {"##12#34#56", 0x123456},   // every "#" goes
      {"12zz34", 0x000012},       // the number ends at the first non-digit
      {"0x2563eb", 0x2563eb},     // the scanner's "0x" prefix
      {"FFFFFFFFFFFFFFFFFFFF", 0xffffff},  // beyond 64 bits: saturates
  };
  for (const Case& c : cases) {
    const QColor color = colorFromHex(QString::fromUtf8(c.text));
    EXPECT_EQ(color.rgb() & 0xffffff, c.rgb) << c.text;
    EXPECT_EQ(color.alpha(), 255) << c.text;
  }
}

TEST(KestrinDesignTokensTest, NamedColoursHaveTheirValues) {
  namespace C = DS::Colors;
  struct Case {
    const char* name;
    const QColor& color;
    QRgb rgb;
  } cases[] = {
      {"surface2", C::surface2(), 0x202221},         {"surface3", C::surface3(), 0x272a29},
      {"borderSubtle", C::borderSubtle(), 0x373b39}, {"textPrimary", C::textPrimary(), 0xeceeed},
      {"textSecondary", C::textSecondary(), 0xadb5b2}, {"textTertiary", C::textTertiary(), 0x6b736f},
      {"textOnAccent", C::textOnAccent(), 0xffffff}, {"blue600", C::blue600(), 0x2563eb},
      {"accent", C::accent(), 0x2563eb},             {"success", C::success(), 0x34d399},
      {"warning", C::warning(), 0xffb224},           {"warningText", C::warningText(), 0xf1a10d},
      {"overlayCursorBlue", C::overlayCursorBlue(), 0x3380ff}, {"islandSurface", C::islandSurface(), 0x000000},
      {"islandRaised", C::islandRaised(), 0x111214}, {"islandUserBubble", C::islandUserBubble(), 0x1c1d1f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.color.rgb() & 0xffffff, c.rgb) << c.name;
    EXPECT_EQ(c.color.alpha(), 255) << c.name;
  }
  EXPECT_EQ(C::islandHairline().rgb() & 0xffffff, 0xffffffu);
  EXPECT_NEAR(C::islandHairline().alphaF(), 0.08, 0.005);
  // Made once: the same object on every call.
  EXPECT_EQ(&C::accent(), &C::blue600());
  EXPECT_EQ(&C::surface2(), &C::surface2());
}

}  // namespace
}  // namespace kestrin
