// Fonts, icons, the dark palette and the plain-text helpers, on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include "ui/style/KestrinAppearance.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/style/KestrinText.h"

namespace kestrin {
namespace {

// Each weight is checked through QFontInfo, which reports the face actually matched rather than
// the one requested. A weight that falls back to another face of the family therefore fails on its
// style name. The family assertion runs first so a missing font stops the test once instead of
// failing every case.
TEST(KestrinFontsTest, EachWeightIsARealFaceOfTheShippedFamily) {
  ASSERT_EQ(kestrinFontFamily(), QStringLiteral("Inter")) << "fonts-inter is installed by scripts/install-deps.sh";
  struct Case {
    KestrinFontWeight weight;
    const char* style;
  } cases[] = {
      {KestrinFontWeight::light, "Light"},
      {KestrinFontWeight::regular, "Regular"},
      {KestrinFontWeight::medium, "Medium"},
      {KestrinFontWeight::semibold, "Semi Bold"},
      {KestrinFontWeight::bold, "Bold"},
  };
  for (const Case& c : cases) {
    const QFont font = kestrinFont(12, c.weight);
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), QStringLiteral("Inter"));
    EXPECT_EQ(info.styleName(), QString::fromUtf8(c.style));
    EXPECT_EQ(info.pixelSize(), 12);
  }
  // Pixel sizes are rounded to the nearest whole pixel and floored at 1: 12.6 becomes 13, and 0
  // becomes 1 rather than an unusable size.
  EXPECT_EQ(kestrinFont(12.6).pixelSize(), 13);
  EXPECT_EQ(kestrinFont(0).pixelSize(), 1);
}

TEST(KestrinIconsTest, EveryNameTheViewsUseIsDrawnInItsTint) {
  const char* names[] = {"gearshape", "chevron.up", "chevron.up.chevron.down", "xmark", "stop.fill",
                         "arrow.up.circle.fill", "arrow.turn.down.right", "arrow.up.forward.app",
                         "arrow.triangle.2.circlepath", "exclamationmark.triangle.fill", "folder", "folder.badge.plus",
                         "trash", "power", "powerplug", "waveform", "clock", "speaker.wave.2", "mic", "hand.raised",
                         "rectangle.dashed.badge.record", "eye", "EditPen"};
  // The tint is an arbitrary colour, unlike black or white, so an icon drawn in its own fixed
  // colour cannot pass by accident.
  const QColor tint(0x12, 0xc0, 0x7f);
  for (const char* n : names) {
    const QString name = QString::fromUtf8(n);
    ASSERT_TRUE(hasKestrinIcon(name)) << n;
    // At 24 logical pixels and a device ratio of 2.0, the bitmap is 48 by 48, so icons are
    // rendered at device resolution rather than scaled up.
    const QImage image = kestrinIconPixmap(name, tint, 24, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(48, 48)) << n;
    int inked = 0, offTint = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor px = image.pixelColor(x, y);
        // Only nearly opaque pixels are judged, because antialiased edges blend towards
        // transparency and their colour channels drift from the tint.
        if (px.alpha() < 250) continue;
        ++inked;
        // A tolerance of 2 per channel absorbs rounding from the format conversion.
        if (std::abs(px.red() - tint.red()) > 2 || std::abs(px.green() - tint.green()) > 2 ||
            std::abs(px.blue() - tint.blue()) > 2) {
          ++offTint;
        }
      }
    }
    // Requiring more than 40 inked pixels rules out a blank or almost empty drawing that would
    // trivially have no off-tint pixels.
    EXPECT_GT(inked, 40) << n;
    EXPECT_EQ(offTint, 0) << n;
  }
  // The registry must hold exactly the names listed above, so an icon added without a view using
  // it makes this test fail.
  EXPECT_EQ(kestrinIconNames().size(), qsizetype(std::size(names)));
  EXPECT_TRUE(kestrinIconPixmap(QStringLiteral("no.such.icon"), tint, 24).isNull());
  EXPECT_TRUE(kestrinIcon(QStringLiteral("no.such.icon"), tint).isNull());
  EXPECT_FALSE(kestrinIcon(QStringLiteral("xmark"), tint).pixmap(16, 16).isNull());
}

TEST(KestrinTextTest, OutsideTextIsShownAsItsCharacters) {
  const QString texts[] = {
      QStringLiteral("<b>bold</b> & <i>not</i>"),
      QStringLiteral("<img src=\"http://example.invalid/x.png\">"),
      QStringLiteral("<a href=\"file:///etc/passwd\">open</a>"),
      QStringLiteral("/home/user/<project>/src & \"docs\""),
      QStringLiteral("two\nlines  with   spaces"),
      QStringLiteral("&lt;already escaped&gt;"),
      QString(120, QLatin1Char('w')) + QStringLiteral(" <long> line"),
  };
  for (const QString& text : texts) {
    // A tooltip is markup that says exactly the text.
    const QString tip = escapedToolTip(text);
    // The tooltip must be detected as rich text so Qt renders it as markup. Parsed back, it must
    // give exactly the input, and no image or link tag may survive escaping.
    EXPECT_TRUE(Qt::mightBeRichText(tip)) << text.toStdString();
    QTextDocument doc;
    doc.setHtml(tip);
    EXPECT_EQ(doc.toPlainText(), text) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<a "))) << tip.toStdString();

    // A label shows the characters: it is as wide as the text itself, tags included.
    QLabel label;
    // The label starts in RichText so the test shows that setPlainLabelText switches the format
    // itself.
    label.setTextFormat(Qt::RichText);
    setPlainLabelText(&label, text);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), text);
    // Multi-line text is skipped because a label's width follows its widest line, not the advance
    // of the whole string.
    if (!text.contains(QLatin1Char('\n'))) {
      // (within the pixel a fractional advance rounds to)
      EXPECT_NEAR(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(text), 2) << text.toStdString();
    }
  }
  // An empty string stays empty rather than becoming an empty markup wrapper.
  EXPECT_EQ(escapedToolTip(QString()), QString());
  QLabel owner;
  setPlainToolTip(&owner, QStringLiteral("<b>x</b>"));
  EXPECT_EQ(owner.toolTip(), escapedToolTip(QStringLiteral("<b>x</b>")));
}

TEST(KestrinAppearanceTest, DarkPaletteInstantTooltipsAndNoQuitOnLastWindow) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  // Setting true first means the false read afterwards can only come from applyKestrinAppearance.
  app->setQuitOnLastWindowClosed(true);
  applyKestrinAppearance(*app);
  EXPECT_FALSE(app->quitOnLastWindowClosed());
  const QPalette p = QApplication::palette();
  EXPECT_EQ(p.color(QPalette::Window), DS::SystemColors::windowBackground());
  EXPECT_EQ(p.color(QPalette::WindowText), DS::Colors::textPrimary());
  // A window darker than its text shows the palette is dark, whatever the exact token values are.
  EXPECT_LT(p.color(QPalette::Window).lightness(), p.color(QPalette::WindowText).lightness());
  EXPECT_EQ(p.color(QPalette::Highlight), DS::Colors::accent());
  // A wake-up delay of 0 makes tooltips appear as soon as the pointer rests.
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 0);
  EXPECT_EQ(QApplication::font().family(), kestrinFontFamily());

  QWidget w;
  pointerCursor(&w, true);
  EXPECT_EQ(w.cursor().shape(), Qt::PointingHandCursor);
  pointerCursor(&w, false);
  EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// Off X11 (these tests' offscreen platform) the island's window still places and keeps its
// regions, so views built on it can be tested without a display.
TEST(KestrinIslandWindowTest, WorksWithoutX11) {
  KestrinIslandWindow window;
  EXPECT_FALSE(window.hasX11Shape());
  window.setInputRegion(QRegion(0, 0, 250, 24));
  // The painted region comes from two overlapping squares, built in an immediately invoked lambda.
  window.setPaintedRegion(KestrinIslandWindow::regionOf([] {
    QPainterPath p;
    p.addRect(0, 0, 10, 10);
    p.addRect(5, 5, 10, 10);
    return p;
  }()));
  // place both shows the window and sets its geometry, even with no X11 shape.
  window.place(QRect(835, 0, 250, 64));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.geometry(), QRect(835, 0, 250, 64));
  EXPECT_EQ(window.inputRegion(), QRegion(0, 0, 250, 24));
  EXPECT_FALSE(window.compositorRunning());
  window.beginKeyboardFocus();
  EXPECT_TRUE(window.hasKeyboardFocusLent());
  window.endKeyboardFocus();
  EXPECT_FALSE(window.hasKeyboardFocusLent());
  // Overlapping subpaths are covered whole.
  QPainterPath overlap;
  overlap.addRect(0, 0, 10, 10);
  overlap.addRect(5, 5, 10, 10);
  // QPainterPath fills odd-even by default, so (7,7), inside both squares, would be a hole.
  // regionOf must cover the overlap.
  EXPECT_TRUE(KestrinIslandWindow::regionOf(overlap).contains(QPoint(7, 7)));
}

}  // namespace
}  // namespace kestrin
