#pragma once
// The application's own X display as the views need it: the connection Qt opened, on which every
// window made through Qt lives, for the X11 helpers that work on a connection the caller owns.

struct xcb_connection_t;

namespace kestrin {

class KestrinX11Application {
 public:
  // Nothing when the application does not run on X11 (or has no QGuiApplication yet).
  static xcb_connection_t* connection();
  // Whether a compositor blends windows on the default screen now (see X11Compositor); false
  // without a connection.
  static bool compositorRunning();
};

}  // namespace kestrin
