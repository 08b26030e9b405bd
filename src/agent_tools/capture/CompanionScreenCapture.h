#pragma once
// One JPEG of the screen under the pointer, with the geometry of the display it shows: what the
// screen question attaches to an agent turn.

#include <QByteArray>
#include <QRectF>
#include <QString>

namespace kestrin {

struct CompanionScreenCapture {
  QByteArray imageData;  // JPEG
  QString label;         // always "user's screen (cursor is here)"
  bool isCursorScreen = false;
  int displayWidthInPoints = 0;
  int displayHeightInPoints = 0;
  QRectF displayFrame;  // global screen coordinates, origin top-left of the X screen
  int screenshotWidthInPixels = 0;
  int screenshotHeightInPixels = 0;
};

}  // namespace kestrin
