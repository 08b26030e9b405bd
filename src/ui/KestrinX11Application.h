#pragma once
// The application's own X display as the views need it: the connection Qt opened, on which every
// window made through Qt lives, for the X11 helpers that work on a connection the caller owns.

struct xcb_connection_t;

namespace kestrin {

class KestrinX11Application {
 public:
  // Before the application object is made. Qt's windows then send their frames over the
  // connection rather than through shared memory: with shared memory every paint over the last
  // frame first waits for a round trip to the X server, which on a busy machine holds a frame of
  // an animation back by several milliseconds. Kestrin's windows are small, so the copy costs
  // less than the wait. A QT_XCB_NO_MITSHM the user set is kept.
  static void prepare();
  // Nothing when the application does not run on X11 (or has no QGuiApplication yet).
  static xcb_connection_t* connection();
  // Whether a compositor blends windows on the default screen now (see X11Compositor); false
  // without a connection.
  static bool compositorRunning();
};

}  // namespace kestrin
