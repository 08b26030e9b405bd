#pragma once
// What the desktop tests of windows ask of the real X server through the application's own
// connection: the root window, the pixels of a part of the screen, pointer clicks through XTest
// (xdotool), a pause that keeps the event loop running, and PNGs left for review.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <chrono>
#include <cstdlib>

#include "support/EventLoop.h"

namespace kestrin::test {

inline xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}
inline xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

inline void wait(std::chrono::milliseconds d) { runUntil([] { return false; }, d); }

inline void xdotool(const QStringList& args) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
}

inline void clickAt(QPoint p) {
  xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("click"),
           QStringLiteral("1")});
}

// The screen's pixels in a rectangle of the root window, as the X server holds them.
inline QImage grabRoot(QRect area) {
  xcb_connection_t* c = connection();
  auto* reply = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<int16_t>(area.x()),
                                                  static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                                                  static_cast<uint16_t>(area.height()), ~0u),
                                    nullptr);
  if (!reply) return {};
  // Xvfb at depth 24 hands out 32-bit pixels, BGRX in memory.
  QImage image(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
  QImage copy = image.copy();
  std::free(reply);
  return copy;
}

// Saves image as <build>/<folder>/<name> for a person to look at.
inline void saveArtifact(const QImage& image, const QString& folder, const QString& name) {
  const QString dir = qEnvironmentVariable("KESTRIN_BUILD_DIR") + QLatin1Char('/') + folder;
  QDir().mkpath(dir);
  image.save(dir + QLatin1Char('/') + name);
}

}  // namespace kestrin::test
