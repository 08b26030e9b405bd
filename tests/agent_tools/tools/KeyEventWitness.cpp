/*
 * Opens its own X connection, selects raw XInput 2 key press and release events from all devices
 * on the root window, and later counts those that have arrived. The constructor sets ready only
 * after every step succeeds, but drain works whenever the display opened.
 */
#include "KeyEventWitness.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace kestrin::test {

struct KeyEventWitness::Impl {
  Display* display = nullptr;
  int opcode = 0;
  bool ready = false;
};

KeyEventWitness::KeyEventWitness() : d(std::make_unique<Impl>()) {
  d->display = XOpenDisplay(nullptr);
  if (!d->display) return;
  int event = 0, error = 0;
  if (!XQueryExtension(d->display, "XInputExtension", &d->opcode, &event, &error)) return;
  int major = 2, minor = 0;
  if (XIQueryVersion(d->display, &major, &minor) != Success) return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(d->display, DefaultRootWindow(d->display), &mask, 1);
  // XSync waits until the server has handled the selection, so key events sent after construction
  // returns are counted.
  XSync(d->display, False);
  d->ready = true;
}

KeyEventWitness::~KeyEventWitness() {
  if (d->display) XCloseDisplay(d->display);
}

bool KeyEventWitness::ready() const { return d->ready; }

int KeyEventWitness::drain() {
  if (!d->display) return 0;
  // Syncing first pulls every event the server already holds into the local queue, so XPending
  // sees it.
  XSync(d->display, False);
  int keys = 0;
  while (XPending(d->display)) {
    XEvent e;
    XNextEvent(d->display, &e);
    if (e.type == GenericEvent && e.xcookie.extension == d->opcode &&
        (e.xcookie.evtype == XI_RawKeyPress || e.xcookie.evtype == XI_RawKeyRelease)) {
      ++keys;
    }
  }
  return keys;
}

}  // namespace kestrin::test
