// What the snapshot makes of junk in names and values: embedded-object characters go, markup
// shows its text, and text that only looks a little like markup stays as it is.

#include <gtest/gtest.h>

#include "platform/accessibility/DesktopElementText.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

TEST(DesktopElementText, CleanedTexts) {
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {QStringLiteral("\uFFFC"), QString()},
      {QStringLiteral("See \uFFFC here\uFFFC"), QStringLiteral("See  here")},
      {QStringLiteral("x<sup>3</sup>"), QStringLiteral("x3")},
      {QStringLiteral("<b>Bold</b> and <i>italic</i>"), QStringLiteral("Bold and italic")},
      {QStringLiteral("<html><body><p align=\"center\">Fish &amp; chips</p></body></html>"), QStringLiteral("Fish & chips")},
      {QStringLiteral("one<br/>two"), QStringLiteral("one\ntwo")},
      {QStringLiteral("<span style=\"color:red\">&lt;none&gt;</span>"), QStringLiteral("<none>")},
      // Not markup: left alone.
      {QStringLiteral("a < b and c > d"), QStringLiteral("a < b and c > d")},
      {QStringLiteral("<unnamed>"), QStringLiteral("<unnamed>")},
      {QStringLiteral("if (a <b> c)"), QStringLiteral("if (a <b> c)")},
      {QStringLiteral("Fish &amp; chips"), QStringLiteral("Fish &amp; chips")},
      {QStringLiteral("vector<int>"), QStringLiteral("vector<int>")},
  };
  for (const Case& c : cases) EXPECT_EQ(element_text::cleaned(c.in), c.out) << c.in.toStdString();
}

}  // namespace
}  // namespace kestrin
