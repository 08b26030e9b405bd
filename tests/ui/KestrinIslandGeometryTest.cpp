#include <gtest/gtest.h>

#include "fakes/ui/FakeScreenProvider.h"
#include "ui/island/KestrinIslandGeometry.h"

namespace kestrin {
namespace {

namespace G = IslandGeometry;
using test::FakeScreenProvider;

TEST(KestrinIslandGeometryTest, NotchWidthFromTheAreasBesideTheHousing) {
  const QRectF screen(0, 0, 1512, 982);
  struct Case {
    std::optional<double> left, right;
    double notch;
  } cases[] = {
      {656, 656, 200},                  // screen width less both areas
      {681, 681, 150},                  // exactly 150 stays
      {696, 696, 150},                  // 120 is raised to 150
      {606, 606, 260},                  // 300 is lowered to 260
      {626, 626, 260},                  // exactly 260 stays
      {656, std::nullopt, 190},         // one area missing: no notch
      {std::nullopt, std::nullopt, 190},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(G::notchWidth(screen, c.left, c.right), c.notch)
        << c.left.value_or(-1) << " " << c.right.value_or(-1);
  }
  EXPECT_EQ(G::islandSize(200, 38), QSizeF(208, 38));
  // An area of width 0 (or less) is no area.
  EXPECT_EQ(G::auxiliaryWidth(QRectF(0, 0, 0, 38)), std::nullopt);
  EXPECT_EQ(G::auxiliaryWidth(QRectF(0, 0, -3, 38)), std::nullopt);
  EXPECT_EQ(G::auxiliaryWidth(std::nullopt), std::nullopt);
  EXPECT_EQ(G::auxiliaryWidth(QRectF(0, 0, 656, 38)), 656);
  EXPECT_EQ(G::collapsedWindowSize(screen, 0, G::auxiliaryWidth(QRectF(0, 0, 0, 38)), 656), QSizeF(250, 64));
}

TEST(KestrinIslandGeometryTest, AScreenWithAHousing) {
  const KestrinScreenInfo s = FakeScreenProvider::notched(QStringLiteral("built-in"), QRectF(0, 0, 1512, 982), 656, 656, 38);
  EXPECT_EQ(G::islandSize(s), QSizeF(208, 38));
  const QSizeF collapsed = G::collapsedWindowSize(s);
  EXPECT_EQ(collapsed, QSizeF(260, 78));
  // Centred, top on the screen's top edge (Qt's coordinates: y grows downwards).
  EXPECT_EQ(G::collapsedIslandFrame(s.frame, collapsed), QRectF(626, 0, 260, 78));
  EXPECT_EQ(G::expandedWindowSize(G::islandSize(s), false), QSizeF(460, 278));
  EXPECT_EQ(G::expandedWindowSize(G::islandSize(s), true), QSizeF(460, 418));
}

// Linux screens: no housing, no inset. The window's size for each state, on a screen that is not
// at the origin (the right monitor of the test session).
TEST(KestrinIslandGeometryTest, WindowSizesWithoutANotch) {
  const KestrinScreenInfo s = FakeScreenProvider::plain(QStringLiteral("right"), QRectF(1920, 0, 1280, 1024));
  EXPECT_EQ(G::islandSize(s), QSizeF(198, 24));
  EXPECT_EQ(G::collapsedWindowSize(s), QSizeF(250, 64));
  const std::optional<QString> none;
  const std::optional<QString> title = QStringLiteral("Allow the command?");
  struct Case {
    KestrinRunStatus status;
    std::optional<QString> title;
    bool expanded;
    QSizeF size;
  } cases[] = {
      {KestrinRunStatus::idle(), none, false, {250, 24}},
      {KestrinRunStatus::finished(false), none, false, {250, 24}},
      {KestrinRunStatus::listening(), none, false, {250, 64}},
      {KestrinRunStatus::transcribing(), none, false, {250, 64}},
      {KestrinRunStatus::working(QStringLiteral("Thinking…")), none, false, {250, 64}},
      {KestrinRunStatus::needsApproval(QStringLiteral("x")), title, false, {250, 64}},
      // An approval pending while the status is idle or finished shows the tray it is drawn in.
      {KestrinRunStatus::idle(), title, false, {250, 64}},
      {KestrinRunStatus::finished(true), title, false, {250, 64}},
      {KestrinRunStatus::listening(), title, false, {250, 64}},
      {KestrinRunStatus::idle(), none, true, {460, 264}},
      {KestrinRunStatus::working(QStringLiteral("Thinking…")), title, true, {460, 404}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(G::currentWindowSize(s, c.expanded, c.status, c.title), c.size)
        << c.status.description().toStdString() << (c.title ? " with title" : "") << (c.expanded ? " expanded" : "");
  }
  EXPECT_EQ(G::collapsedIslandFrame(s.frame, QSizeF(250, 24)), QRectF(2435, 0, 250, 24));
  EXPECT_EQ(G::collapsedIslandFrame(s.frame, QSizeF(460, 404)), QRectF(2330, 0, 460, 404));
  // A window shorter than the strip still takes one pixel.
  EXPECT_EQ(G::collapsedWindowHeight(QSizeF(250, 30), false), 1);
}

TEST(KestrinIslandGeometryTest, CollapsedClicksTakeTheIslandAndTheTrayTabOnly) {
  const QSizeF view(250, 64);  // island strip 24 high, then the tray strip
  struct Case {
    QPointF point;
    bool trayVisible;
    bool hit;
  } cases[] = {
      {{10, 5}, false, true},      // the island strip, anywhere across
      {{249, 24}, false, true},
      {{125 - 60, 34}, true, true},   // 10 below the strip, 60 from the centre
      {{125 + 66, 34}, true, true},   // the tab's edge
      {{125 - 70, 34}, true, false},  // 70 from the centre
      {{125 - 60, 34}, false, false}, // tray hidden
      {{125, 64}, true, true},
      {{125, 65}, true, false},       // below the tray
      {{-1, 5}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(G::collapsedHit(c.point, view, c.trayVisible), c.hit)
        << c.point.x() << "," << c.point.y() << " tray " << c.trayVisible;
  }
  const QRegion withTray = G::collapsedClickRegion(view, true);
  EXPECT_TRUE(withTray.contains(QPoint(125 - 60, 34)));
  EXPECT_FALSE(withTray.contains(QPoint(125 - 70, 34)));
  EXPECT_TRUE(withTray.contains(QPoint(0, 0)));
  EXPECT_EQ(G::collapsedClickRegion(view, false), QRegion(0, 0, 250, 24));
}

TEST(KestrinIslandGeometryTest, TheScreenUnderThePointer) {
  FakeScreenProvider screens;
  EXPECT_EQ(screens.screenContainingPointer(), std::nullopt);  // no screen at all
  screens.screenList = {FakeScreenProvider::plain(QStringLiteral("left"), QRectF(0, 0, 1920, 1080)),
                        FakeScreenProvider::plain(QStringLiteral("right"), QRectF(1920, 0, 1280, 1024))};
  struct Case {
    QPointF pointer;
    const char* screen;
  } cases[] = {
      {{100, 100}, "left"}, {{1919, 0}, "left"}, {{1920, 0}, "right"}, {{3199, 1023}, "right"},
      {{2500, 1050}, "left"},  // below the right monitor, on no screen: the primary one
  };
  for (const Case& c : cases) {
    screens.pointer = c.pointer;
    ASSERT_TRUE(screens.screenContainingPointer());
    EXPECT_EQ(screens.screenContainingPointer()->name, QString::fromUtf8(c.screen)) << c.pointer.x() << "," << c.pointer.y();
  }
}

}  // namespace
}  // namespace kestrin
