#pragma once
// The island's sizes and place: the width of a camera housing ("notch"), the island drawn over
// it, the collapsed window (the island with room for the peeking head beside it and the tray
// below it), the expanded window, where a window sits on its screen, and which part of the
// collapsed window takes clicks. Pure functions of device-independent pixels, in Qt's desktop
// coordinates (origin top left, y downwards).

#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <optional>

#include "core/requests/KestrinRunStatus.h"
#include "ui/island/KestrinIslandActivity.h"
#include "ui/KestrinScreenProvider.h"

namespace kestrin::IslandGeometry {

inline constexpr double kNoNotchWidth = 190;
inline constexpr double kMinNotchWidth = 150;
inline constexpr double kMaxNotchWidth = 260;
inline constexpr double kIslandExtraWidth = 8;
inline constexpr double kDefaultIslandHeight = 24;
// Beside the island: room for the head. Below it: the strip the tray hangs in.
inline constexpr double kHeadRoomWidth = 52;
inline constexpr double kTrayStripHeight = 40;
inline constexpr double kTrayWidth = 132;
inline constexpr double kExpandedWidth = 460;
inline constexpr double kExpandedPanelHeight = 240;
inline constexpr double kExpandedPanelHeightWithApproval = 380;

// The width of an area beside the housing; nothing for no area or one 0 or less wide.
std::optional<double> auxiliaryWidth(const std::optional<QRectF>& area);

// The screen's width less both side areas, clamped to 150...260; 190 when either area is missing.
double notchWidth(const QRectF& screenFrame, std::optional<double> auxiliaryTopLeftWidth,
                  std::optional<double> auxiliaryTopRightWidth);
// The notch width plus 8, by the top inset (24 where there is none).
QSizeF islandSize(double notchWidth, double safeAreaTop);
// The island plus 52 wide and 40 high.
QSizeF windowSize(const QSizeF& islandSize);
// 380 with an approval pending, else 240.
double expandedPanelHeight(bool hasPendingApproval);

QSizeF collapsedWindowSize(const QRectF& screenFrame, double safeAreaTop, std::optional<double> auxiliaryTopLeftWidth,
                           std::optional<double> auxiliaryTopRightWidth);
// A window of `windowSize` centred on the screen with its top on the screen's top edge.
QRectF collapsedIslandFrame(const QRectF& screenFrame, const QSizeF& windowSize);

// The same for one screen.
QSizeF islandSize(const KestrinScreenInfo& screen);
QSizeF collapsedWindowSize(const KestrinScreenInfo& screen);
// 460 wide; the island's height plus the panel's.
QSizeF expandedWindowSize(const QSizeF& islandSize, bool hasPendingApproval);

// Whether the collapsed window shows the tray strip: the activity the views draw, from the run
// status and the pending approval title together, so an approval pending while the status is
// idle or finished gets the tray it is drawn in.
bool collapsedShowsTray(const KestrinRunStatus& status, const std::optional<QString>& pendingApprovalTitle);
// The height the collapsed window takes: all of it while the tray shows, else the island strip
// alone (the full height less 40, at least 1).
double collapsedWindowHeight(const QSizeF& collapsedWindowSize, bool showsTray);

// The size of the window on `screen` now, expanded or collapsed, with the tray strip cut off
// while the tray does not show.
QSizeF currentWindowSize(const KestrinScreenInfo& screen, bool expanded, const KestrinRunStatus& status,
                         const std::optional<QString>& pendingApprovalTitle);

// Whether a point of the collapsed view (its own coordinates, the view `viewSize` tall with its
// top on the window's top) takes a click: the island strip, and while the tray is visible the
// 132-pixel tab below its centre. Everything else passes through.
bool collapsedHit(const QPointF& point, const QSizeF& viewSize, bool trayVisible);
// The same as a region of whole pixels, for the window's input shape.
QRegion collapsedClickRegion(const QSizeF& viewSize, bool trayVisible);

}  // namespace kestrin::IslandGeometry
