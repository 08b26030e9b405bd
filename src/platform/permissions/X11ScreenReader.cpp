#include "platform/permissions/X11ScreenReader.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kestrin {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

}  // namespace

bool X11ScreenReader::canReadScreen() {
  return capture(1, 1).captured;
}

ScreenContentProbeResult X11ScreenReader::capture(int width, int height) {
  ScreenContentProbeResult result;
  if (!std::getenv("DISPLAY")) {
    result.error = QStringLiteral("No X display is set (DISPLAY is empty).");
    return result;
  }
  int screenNumber = 0;
  Connection connection(xcb_connect(nullptr, &screenNumber));
  if (!connection || xcb_connection_has_error(connection.get())) {
    result.error = QStringLiteral("Could not connect to the X display %1.").arg(QString::fromLocal8Bit(std::getenv("DISPLAY")));
    return result;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    result.error = QStringLiteral("The X display has no screen.");
    return result;
  }
  const xcb_screen_t* screen = screens.data;
  const auto w = static_cast<std::uint16_t>(std::clamp<int>(width, 1, screen->width_in_pixels));
  const auto h = static_cast<std::uint16_t>(std::clamp<int>(height, 1, screen->height_in_pixels));
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      connection.get(), xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, w, h, ~0u), &error);
  if (error || !reply) {
    result.error = QStringLiteral("The X server refused to read the screen (error %1).").arg(error ? error->error_code : 0);
    std::free(error);
    std::free(reply);
    return result;
  }
  const bool hasPixels = xcb_get_image_data_length(reply) > 0;
  std::free(reply);
  result.captured = true;
  result.width = hasPixels ? w : 0;
  result.height = hasPixels ? h : 0;
  return result;
}

}  // namespace kestrin
