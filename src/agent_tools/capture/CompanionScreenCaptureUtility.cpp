#include "agent_tools/capture/CompanionScreenCaptureUtility.h"

#include <QBuffer>
#include <QImageWriter>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "platform/display/AreaDownscaler.h"
#include "platform/display/PngEncoder.h"
#include "support/OneShot.h"

namespace kestrin {

namespace {

// A quotient that is mathematically whole can come out of floating division a hair below it (a
// 220x200 display at full size: 220 / 1.1 = 199.99999999999997); the fraction is dropped after
// this much slack, so such an image keeps its last row.
constexpr double kWholeSlack = 1e-9;

int dropFraction(double v) { return static_cast<int>(std::floor(v + kWholeSlack)); }

std::optional<QByteArray> scaleAndEncode(const QImage& image, QSize size, const QByteArray& format, int quality) {
  // The PNG's rows are shrunk as the encoder takes them: no scaled copy of the screen is made,
  // whose fresh pages cost more than the scaling on a busy machine.
  if (format == "PNG" && image.size() != size && AreaDownscaler::handles(image, size)) {
    return encodeFastPng(size, false, [&]() -> PngRowWriter {
      auto scaler = std::make_shared<AreaDownscaler>(image, size);
      return [scaler](int y, uchar* row) { scaler->rowRgb(y, row); };
    });
  }
  const QImage scaled =
      image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (format == "PNG") return encodeFastPng(scaled);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (scaled.isNull() || !writer.write(scaled) || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

// Scaling and encoding take tens of milliseconds for a full display: they run on the thread
// pool, and the caller waits without blocking the main thread.
Task<std::optional<QByteArray>> encodeOffMainThread(QImage image, QSize size, QByteArray format, int quality,
                                                    std::stop_token token) {
  auto [sender, receiver] = makeOneShot<std::optional<QByteArray>>();
  QThreadPool::globalInstance()->start([reply = std::move(sender), image, size, format, quality]() mutable {
    if (reply.isOpen()) reply.send(scaleAndEncode(image, size, format, quality));
  });
  std::optional<std::optional<QByteArray>> encoded = co_await receiver.wait(token);
  if (!encoded) co_return std::nullopt;
  co_return std::move(*encoded);
}

}  // namespace

bool CompanionScreenCaptureUtility::frameContains(const QRectF& frame, QPointF point) {
  return point.x() >= frame.left() && point.x() < frame.left() + frame.width() && point.y() >= frame.top() &&
         point.y() < frame.top() + frame.height();
}

std::optional<CompanionScreenCaptureUtility::DisplayChoice> CompanionScreenCaptureUtility::chooseDisplay(
    const std::vector<DisplayMonitor>& displays, std::optional<QPoint> pointer) {
  if (displays.empty()) return std::nullopt;
  if (pointer) {
    for (std::size_t i = 0; i < displays.size(); ++i)
      if (frameContains(QRectF(displays[i].geometry), QPointF(*pointer))) return DisplayChoice{i, true};
  }
  return DisplayChoice{0, false};
}

QSize CompanionScreenCaptureUtility::captureSize(QSize display, int maxDimension) {
  const int w = std::max(1, display.width());
  const int h = std::max(1, display.height());
  const int longEdge = std::max(1, std::min(std::max(w, h), maxDimension));
  const double aspect = static_cast<double>(w) / static_cast<double>(h);
  if (w < h) return QSize(std::max(1, dropFraction(aspect * longEdge)), longEdge);
  return QSize(longEdge, std::max(1, dropFraction(longEdge / aspect)));
}

CompanionScreenCaptureUtility::CompanionScreenCaptureUtility(std::shared_ptr<ScreenGrabbing> grabber)
    : grabber_(std::move(grabber)) {}

Task<CompanionScreenCaptureUtility::Encoded> CompanionScreenCaptureUtility::capture(int maxDimension,
                                                                                     QByteArray format, int quality,
                                                                                     std::stop_token token) {
  Encoded out;
  ScreenLayout layout = co_await grabber_->readLayout(token);
  const auto choice = chooseDisplay(layout.monitors, layout.pointer);
  if (!choice) {
    out.error = layout.noDisplay || layout.error.isEmpty() ? noDisplayDescription() : layout.error;
    co_return out;
  }
  out.display = layout.monitors[choice->index];
  out.holdsPointer = choice->holdsPointer;
  ScreenGrab grab = co_await grabber_->grabWithoutOwnWindows(out.display.geometry, token);
  if (!grab.image) {
    out.error = grab.noDisplay ? noDisplayDescription() : grab.error;
    co_return out;
  }
  // The size comes from the display; a grab clipped to the screen is stretched to it.
  out.size = captureSize(out.display.geometry.size(), maxDimension);
  std::optional<QByteArray> bytes = co_await encodeOffMainThread(std::move(*grab.image), out.size, format, quality, token);
  if (token.stop_requested()) {
    out.error = QStringLiteral("The screen capture was cancelled.");
    co_return out;
  }
  if (!bytes) {
    out.error = encodeFailedDescription();
    co_return out;
  }
  out.bytes = std::move(bytes);
  co_return out;
}

Task<DesktopScreenCapturing::Capture> CompanionScreenCaptureUtility::captureCursorScreenAsPNG(int maxDimension,
                                                                                              std::stop_token token) {
  Encoded encoded = co_await capture(maxDimension, QByteArrayLiteral("PNG"), -1, token);
  Capture result;
  result.png = std::move(encoded.bytes);
  if (!result.png) result.errorDescription = encoded.error;
  co_return result;
}

Task<CursorScreenCapturing::JpegCapture> CompanionScreenCaptureUtility::captureCursorScreenAsJPEG(
    std::stop_token token) {
  Encoded encoded = co_await capture(kJpegMaxDimension, QByteArrayLiteral("JPEG"), kJpegQuality, token);
  JpegCapture result;
  if (!encoded.bytes) {
    result.errorDescription = encoded.error;
    co_return result;
  }
  const QRect frame = encoded.display.geometry;
  CompanionScreenCapture capture;
  capture.imageData = std::move(*encoded.bytes);
  capture.label = captureLabel();
  capture.isCursorScreen = encoded.holdsPointer;
  capture.displayWidthInPoints = frame.width();
  capture.displayHeightInPoints = frame.height();
  capture.displayFrame = QRectF(frame);
  capture.screenshotWidthInPixels = encoded.size.width();
  capture.screenshotHeightInPixels = encoded.size.height();
  result.capture = std::move(capture);
  co_return result;
}

}  // namespace kestrin
