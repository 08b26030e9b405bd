#include "platform/permissions/X11ScreenReader.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kestrin {

X11ScreenReader::X11ScreenReader(int wakeFd) : wakeFd_(wakeFd) {}

X11ScreenReader::~X11ScreenReader() {
  disconnect();
}

void X11ScreenReader::disconnect() {
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
  display_.clear();
}

bool X11ScreenReader::isConnectedTo(const QByteArray& display) const {
  return connection_ && display_ == display && !xcb_connection_has_error(connection_);
}

std::optional<QString> X11ScreenReader::connect(const QByteArray& display) {
  disconnect();
  if (display.isEmpty()) return QStringLiteral("No X display is set (DISPLAY is empty).");
  connectionsOpened_.fetch_add(1);
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display.constData(), &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return QStringLiteral("Could not connect to the X display %1.").arg(QString::fromLocal8Bit(display));
  }
  connection_ = connection;
  screenNumber_ = screenNumber;
  display_ = display;
  return std::nullopt;
}

ScreenContentProbeResult X11ScreenReader::capture(int width, int height) {
  ScreenContentProbeResult result;
  if (!connection_) {
    result.error = QStringLiteral("No X display is set (DISPLAY is empty).");
    result.noDisplay = true;
    return result;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber_ && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    result.error = QStringLiteral("The X display has no screen.");
    result.noDisplay = true;
    return result;
  }
  const xcb_screen_t* screen = screens.data;
  const auto w = static_cast<std::uint16_t>(std::clamp<int>(width, 1, screen->width_in_pixels));
  const auto h = static_cast<std::uint16_t>(std::clamp<int>(height, 1, screen->height_in_pixels));
  const xcb_get_image_cookie_t cookie =
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, w, h, ~0u);
  xcb_flush(connection_);

  // Wait for the answer without xcb's blocking wait, so that a stop can end the wait on a server
  // that hangs.
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  while (!xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error)) {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wakeFd_ >= 0 && fds[1].revents)) {
      // The request's answer may still come; a fresh connection keeps it from being mistaken
      // for the answer to a later one.
      disconnect();
      result.error = QStringLiteral("The read of the X display was stopped.");
      return result;
    }
  }
  auto* image = static_cast<xcb_get_image_reply_t*>(reply);
  if (error || !image) {
    result.error = QStringLiteral("The X server refused to read the screen (error %1).").arg(error ? error->error_code : 0);
    std::free(error);
    std::free(image);
    if (xcb_connection_has_error(connection_)) disconnect();
    return result;
  }
  const bool hasPixels = xcb_get_image_data_length(image) > 0;
  std::free(image);
  // Nothing asks for events, but the server sends some to every client (keyboard mapping
  // changes); dropped here so they do not pile up over a long life.
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) std::free(event);
  result.captured = true;
  result.width = hasPixels ? w : 0;
  result.height = hasPixels ? h : 0;
  return result;
}

}  // namespace kestrin
