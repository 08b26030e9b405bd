/*
 * Pure arithmetic for the cursor orb, keeping no state between calls. It finds frame centres and
 * glide durations, the orb's starting point, screen-to-window offsets, and the screen under a
 * point.
 */
#include "ui/orb/KestrinCursorOrbGeometry.h"

#include <QLineF>
#include <algorithm>

namespace kestrin::KestrinCursorOrbGeometry {

QPointF appKitPoint(const DesktopRect& axFrame) {
  return {axFrame.x + axFrame.width / 2, axFrame.y + axFrame.height / 2};
}

double travelDuration(QPointF from, QPointF to) {
  // Example: 1100 px at 2200 px/s gives 0.5 s, which is clamped to 0.45; a zero distance gives
  // 0.18.
  return std::clamp(QLineF(from, to).length() / kTravelSpeed, kMinTravelDuration, kMaxTravelDuration);
}

QPointF homePoint(const KestrinCursorOrbScreen& screen) {
  const DesktopRect& visible = screen.visibleFrame;
  return {visible.x + visible.width / 2 - screen.frame.x, visible.y - screen.frame.y + kHomeInset};
}

QPointF localPoint(QPointF screenPoint, const DesktopRect& screenFrame) {
  return {screenPoint.x() - screenFrame.x, screenPoint.y() - screenFrame.y};
}

std::optional<KestrinCursorOrbScreen> screenContaining(QPointF p, const std::vector<KestrinCursorOrbScreen>& screens) {
  for (const KestrinCursorOrbScreen& s : screens) {
    const DesktopRect& f = s.frame;
    if (p.x() >= f.x && p.x() < f.x + f.width && p.y() >= f.y && p.y() < f.y + f.height) return s;
  }
  return std::nullopt;
}

}  // namespace kestrin::KestrinCursorOrbGeometry
