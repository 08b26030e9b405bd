#pragma once
// Blocking reads of the X display for the permission checks, over one connection kept between
// reads. Used from one worker thread only; never call it on the main thread.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <optional>

#include "platform/permissions/PermissionChecking.h"

struct xcb_connection_t;

namespace kestrin {

class X11ScreenReader final {
 public:
  // A wait for the server's answer ends early, with an error, once wakeFd becomes readable
  // (-1: never). Connecting cannot be cut short that way.
  explicit X11ScreenReader(int wakeFd = -1);
  ~X11ScreenReader();
  X11ScreenReader(const X11ScreenReader&) = delete;
  X11ScreenReader& operator=(const X11ScreenReader&) = delete;

  // True when a read of display can use the connection already open.
  bool isConnectedTo(const QByteArray& display) const;
  // Opens the connection to display (an empty name means no display is set), closing the one
  // open before. Blocks until the server answered the handshake. The error when it failed.
  std::optional<QString> connect(const QByteArray& display);
  // Reads the top-left width x height pixels of the connected display's first screen (less when
  // it is smaller). A read that finds the connection broken closes it, so the next one reconnects.
  ScreenContentProbeResult capture(int width, int height);

  // How many times a connection was opened, failed attempts included. Readable from any thread.
  int connectionsOpened() const { return connectionsOpened_.load(); }

 private:
  void disconnect();

  int wakeFd_;
  xcb_connection_t* connection_ = nullptr;
  int screenNumber_ = 0;
  QByteArray display_;
  std::atomic<int> connectionsOpened_{0};
};

}  // namespace kestrin
