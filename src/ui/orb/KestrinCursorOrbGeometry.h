#pragma once
// Where the cursor orb goes and how long it takes to get there. Screen points are X screen
// pixels; window points are relative to the top left of the orb's screen.

#include <QPointF>
#include <optional>
#include <vector>

#include "ui/orb/KestrinCursorOrbScreens.h"

namespace kestrin::KestrinCursorOrbGeometry {

// The glide speed, in pixels per second, and the limits of a glide's duration in seconds.
inline constexpr double kTravelSpeed = 2200;
inline constexpr double kMinTravelDuration = 0.18;
inline constexpr double kMaxTravelDuration = 0.45;
// How far below the top of the free area the orb first appears.
inline constexpr double kHomeInset = 8;

// The point the orb aims at for an element: its frame's centre. Accessibility frames and screen
// frames share X's top-left origin, so no flip is needed.
QPointF appKitPoint(const DesktopRect& axFrame);
// The glide's duration in seconds: the distance at kTravelSpeed, kept within the limits.
double travelDuration(QPointF from, QPointF to);
// Where a new orb appears, in window points: the top centre of the screen's free area, a little
// below its top edge.
QPointF homePoint(const KestrinCursorOrbScreen& screen);
// A screen point in the window points of the screen with this frame.
QPointF localPoint(QPointF screenPoint, const DesktopRect& screenFrame);
// The first screen whose frame holds the point (left and top edges inside, right and bottom not).
std::optional<KestrinCursorOrbScreen> screenContaining(QPointF screenPoint,
                                                       const std::vector<KestrinCursorOrbScreen>& screens);

}  // namespace kestrin::KestrinCursorOrbGeometry
