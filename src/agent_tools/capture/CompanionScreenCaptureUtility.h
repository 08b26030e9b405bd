#pragma once
// The capture of the display under the pointer, with Kestrin's own windows left out: PNG for the
// agent's screenshot tool, JPEG with the display's geometry for the screen question. Displays
// are the X server's monitors; a display's size "in points" is its size in X pixels.

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "agent_tools/capture/CursorScreenCapturing.h"
#include "platform/display/ScreenGrabbing.h"

namespace kestrin {

class CompanionScreenCaptureUtility final : public CursorScreenCapturing {
 public:
  static constexpr int kJpegMaxDimension = 1280;
  static constexpr int kJpegQuality = 80;  // of 100

  static QString captureLabel() { return QStringLiteral("user's screen (cursor is here)"); }
  static QString noDisplayDescription() { return QStringLiteral("No display available for capture"); }
  static QString encodeFailedDescription() { return QStringLiteral("Failed to encode screen capture"); }

  // The display a capture takes: the first whose frame holds the pointer, else the first one.
  struct DisplayChoice {
    std::size_t index = 0;
    bool holdsPointer = false;
  };

  // Whether frame holds point: its top and left edges belong to it, its bottom and right edges
  // do not, so a point on the line between two displays belongs to exactly one of them.
  static bool frameContains(const QRectF& frame, QPointF point);
  // Nothing when there is no display.
  static std::optional<DisplayChoice> chooseDisplay(const std::vector<DisplayMonitor>& displays,
                                                    std::optional<QPoint> pointer);
  // The size an image of a display is captured at: its long edge at most maxDimension, never
  // larger than the display, the aspect ratio kept with the fraction of the short edge dropped.
  static QSize captureSize(QSize display, int maxDimension);

  explicit CompanionScreenCaptureUtility(std::shared_ptr<ScreenGrabbing> grabber);

  Task<Capture> captureCursorScreenAsPNG(int maxDimension, std::stop_token token) override;
  Task<JpegCapture> captureCursorScreenAsJPEG(std::stop_token token) override;

 private:
  struct Encoded {
    std::optional<QByteArray> bytes;
    QSize size;
    QString error;
    DisplayMonitor display;
    bool holdsPointer = false;
  };
  // Chooses the display, grabs it, scales and encodes it (format "PNG" or "JPEG").
  Task<Encoded> capture(int maxDimension, QByteArray format, int quality, std::stop_token token);

  std::shared_ptr<ScreenGrabbing> grabber_;
};

}  // namespace kestrin
