#pragma once
// The screen as a capture sees it: the monitors with their geometry, where the pointer is, and
// the pixels of a rectangle of the screen with this process's own windows left out. Coordinates
// are X screen pixels, origin top-left of the X screen, y down.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>
#include <stop_token>
#include <vector>

#include "support/Task.h"

namespace kestrin {

struct DisplayMonitor {
  QString name;
  QRect geometry;
  bool primary = false;
};

struct ScreenLayout {
  // In the server's order (the primary monitor first). Empty only with an error.
  std::vector<DisplayMonitor> monitors;
  // Nothing when the pointer is on another X screen of the display.
  std::optional<QPoint> pointer;
  QString error;           // when monitors is empty
  bool noDisplay = false;  // the error is that there is no display to read
};

struct ScreenGrab {
  std::optional<QImage> image;  // Format_RGB32, the size of the rectangle asked for
  QString error;                // when image is empty
  bool noDisplay = false;
  int hiddenWindows = 0;  // own windows hidden for the read
  // Parts of the image where a hidden own window stood and nothing below repainted in time;
  // they are painted black so that no pixel of an own window reaches the image.
  int blackedOutPixels = 0;
};

class ScreenGrabbing {
 public:
  virtual ~ScreenGrabbing() = default;
  virtual Task<ScreenLayout> readLayout(std::stop_token token) = 0;
  // Reads area (clipped to the screen). This process's windows over it are hidden for the read
  // and shown again before the result comes back, also when the read fails.
  virtual Task<ScreenGrab> grabWithoutOwnWindows(QRect area, std::stop_token token) = 0;
};

}  // namespace kestrin
