/*
 * Computes a screen's notch, island and window sizes and the collapsed window's click shape. The
 * sizes build in a chain: the side areas give the notch width, the notch width and top inset give
 * the island, and head room plus the tray strip give the collapsed window. The expanded window
 * keeps the island's height above a fixed-width panel. Tray visibility comes from IslandActivity,
 * so the window height and click region match what the views draw.
 */
#include "ui/island/KestrinIslandGeometry.h"

#include <algorithm>
#include <cmath>

namespace kestrin::IslandGeometry {

std::optional<double> auxiliaryWidth(const std::optional<QRectF>& area) {
  // A NaN width also fails the test and counts as no area.
  if (!area || !(area->width() > 0)) return std::nullopt;
  return area->width();
}

double notchWidth(const QRectF& screenFrame, std::optional<double> left, std::optional<double> right) {
  if (!left || !right) return kNoNotchWidth;
  // For example, a 1512-wide frame with 640-wide side areas gives 232, which is inside the range.
  // A result at or below 150, including a negative one, becomes 150.
  const double width = screenFrame.width() - *left - *right;
  if (width <= kMinNotchWidth) return kMinNotchWidth;
  if (width > kMaxNotchWidth) return kMaxNotchWidth;
  return width;
}

QSizeF islandSize(double notchWidth, double safeAreaTop) {
  // For example, notch 232 with a 38 inset gives 240×38, and windowSize then makes it 292×78.
  return {notchWidth + kIslandExtraWidth, safeAreaTop > 0 ? safeAreaTop : kDefaultIslandHeight};
}

QSizeF windowSize(const QSizeF& island) { return {island.width() + kHeadRoomWidth, island.height() + kTrayStripHeight}; }

double expandedPanelHeight(bool hasPendingApproval) {
  return hasPendingApproval ? kExpandedPanelHeightWithApproval : kExpandedPanelHeight;
}

QSizeF collapsedWindowSize(const QRectF& screenFrame, double safeAreaTop, std::optional<double> left,
                           std::optional<double> right) {
  return windowSize(islandSize(notchWidth(screenFrame, left, right), safeAreaTop));
}

QRectF collapsedIslandFrame(const QRectF& screenFrame, const QSizeF& size) {
  // Centred horizontally, so the head room is split evenly on both sides.
  return {screenFrame.center().x() - size.width() / 2, screenFrame.top(), size.width(), size.height()};
}

QSizeF islandSize(const KestrinScreenInfo& screen) {
  return islandSize(notchWidth(screen.frame, auxiliaryWidth(screen.auxiliaryTopLeftArea),
                               auxiliaryWidth(screen.auxiliaryTopRightArea)),
                    screen.safeAreaTop);
}

QSizeF collapsedWindowSize(const KestrinScreenInfo& screen) { return windowSize(islandSize(screen)); }

QSizeF expandedWindowSize(const QSizeF& island, bool hasPendingApproval) {
  return {kExpandedWidth, island.height() + expandedPanelHeight(hasPendingApproval)};
}

bool collapsedShowsTray(const KestrinRunStatus& status, const std::optional<QString>& pendingApprovalTitle) {
  return IslandActivity::activity(status, pendingApprovalTitle).showsTray();
}

double collapsedWindowHeight(const QSizeF& collapsed, bool showsTray) {
  if (showsTray) return collapsed.height();
  // For example, 78 high without the tray gives 38. The floor of 1 keeps a degenerate size from
  // going to zero or below.
  return std::max(1.0, collapsed.height() - kTrayStripHeight);
}

QSizeF currentWindowSize(const KestrinScreenInfo& screen, bool expanded, const KestrinRunStatus& status,
                         const std::optional<QString>& pendingApprovalTitle) {
  // While expanded, the status is ignored and only whether an approval title exists picks the
  // panel height, for example 38 + 380 = 418.
  if (expanded) return expandedWindowSize(islandSize(screen), pendingApprovalTitle.has_value());
  const QSizeF collapsed = collapsedWindowSize(screen);
  return {collapsed.width(), collapsedWindowHeight(collapsed, collapsedShowsTray(status, pendingApprovalTitle))};
}

namespace {

// The island strip's height, which is the whole view less the tray strip.
double stripHeight(const QSizeF& viewSize) { return std::max(1.0, viewSize.height() - kTrayStripHeight); }

}  // namespace

bool collapsedHit(const QPointF& p, const QSizeF& viewSize, bool trayVisible) {
  // There is no lower bound here; points below the tray strip are rejected further down.
  if (p.x() < 0 || p.x() > viewSize.width() || p.y() < 0) return false;
  const double strip = stripHeight(viewSize);
  if (p.y() <= strip) return true;
  // For example, a 292×78 view has a strip of 38, so the tray tab takes y in (38, 78] and x from
  // 80 to 212.
  if (!trayVisible || p.y() > strip + kTrayStripHeight) return false;
  return std::abs(p.x() - viewSize.width() / 2) <= kTrayWidth / 2;
}

QRegion collapsedClickRegion(const QSizeF& viewSize, bool trayVisible) {
  const double strip = stripHeight(viewSize);
  // toAlignedRect rounds outward to whole pixels, so the region can be slightly larger than
  // collapsedHit.
  QRegion region(QRectF(0, 0, viewSize.width(), strip).toAlignedRect());
  if (trayVisible) {
    region += QRectF(viewSize.width() / 2 - kTrayWidth / 2, strip, kTrayWidth, kTrayStripHeight).toAlignedRect();
  }
  return region;
}

}  // namespace kestrin::IslandGeometry
