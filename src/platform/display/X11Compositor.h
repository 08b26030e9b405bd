#pragma once
// Whether a compositing manager runs on an X screen: one does while it owns the selection
// _NET_WM_CM_S<screen>. Without one, a window's translucent pixels are not blended with what lies
// beneath but drawn as they are (black where nothing was painted), so a window that is not a
// rectangle must cut itself to its painted part with a bounding shape. Works on a connection the
// caller owns.

struct xcb_connection_t;

namespace kestrin {

class X11Compositor {
 public:
  // True when the selection of that screen has an owner. False without a connection.
  static bool running(xcb_connection_t* connection, int screenNumber);
  // The screen number of $DISPLAY (":1.2" is screen 2); 0 when it names none.
  static int defaultScreenNumber();
};

}  // namespace kestrin
