/*
 * Lists the orb's monitors on X11. Each Qt screen becomes a frame in X pixels, paired with the
 * window manager's work area as X11WorkArea::ofMonitor gives it for that frame. screens() queries
 * the work area once and puts the primary screen first, followed by the rest. mainScreen()
 * describes only the primary screen. Both give nothing when no Qt application exists.
 */
#include "ui/orb/X11CursorOrbScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "platform/display/X11WorkArea.h"
#include "ui/KestrinX11Application.h"

namespace kestrin {

namespace {

// The monitor in X pixels: Qt keeps a screen's origin and divides its size by the pixel ratio.
X11Rect nativeFrame(const QScreen* screen) {
  const QRect g = screen->geometry();
  const double r = screen->devicePixelRatio();
  // Only the size is scaled: for example, a 1280x720 geometry at ratio 1.5 becomes 1920x1080,
  // while the origin stays as Qt reports it.
  return {g.x(), g.y(), int(std::lround(g.width() * r)), int(std::lround(g.height() * r))};
}

DesktopRect toDesktop(const X11Rect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

KestrinCursorOrbScreen describe(const QScreen* screen, const std::optional<X11Rect>& workArea) {
  const X11Rect frame = nativeFrame(screen);
  return {toDesktop(frame), toDesktop(X11WorkArea::ofMonitor(workArea, frame))};
}

}  // namespace

std::vector<KestrinCursorOrbScreen> X11CursorOrbScreens::screens() const {
  std::vector<KestrinCursorOrbScreen> out;
  if (!qGuiApp) return out;
  // One work-area query serves every screen in the list.
  const std::optional<X11Rect> workArea = X11WorkArea::current(KestrinX11Application::connection());
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) out.push_back(describe(primary, workArea));
  // The primary screen was already added first, so it is skipped here to avoid listing it twice.
  for (QScreen* s : QGuiApplication::screens()) {
    if (s != primary) out.push_back(describe(s, workArea));
  }
  return out;
}

std::optional<KestrinCursorOrbScreen> X11CursorOrbScreens::mainScreen() const {
  QScreen* primary = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
  if (!primary) return std::nullopt;
  return describe(primary, X11WorkArea::current(KestrinX11Application::connection()));
}

}  // namespace kestrin
