#include "platform/display/X11PointerMotionWatcher.h"

#include <QSocketNotifier>
#include <cstdlib>

// After Qt: Xlib defines Bool, Status and the like as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace kestrin {

X11PointerMotionWatcher::X11PointerMotionWatcher() = default;

X11PointerMotionWatcher::~X11PointerMotionWatcher() {
  stop();
  notifier_.reset();
  if (display_) XCloseDisplay(display_);
}

bool X11PointerMotionWatcher::open(std::string* whyNot) {
  if (display_) return true;
  auto fail = [whyNot](const char* reason) {
    if (whyNot) *whyNot = reason;
    return false;
  };
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return fail("no X display (DISPLAY is not set)");
  Display* display = XOpenDisplay(name);
  if (!display) return fail("couldn't connect to the X display");
  int opcode = 0, eventBase = 0, errorBase = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    return fail("the X server has no input extension (XInput)");
  }
  // 2.1 delivers raw events during grabs as well; ask for 2.2, the server answers what it has.
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    XCloseDisplay(display);
    return fail("the X server's input extension is older than version 2.1");
  }
  display_ = display;
  xinputOpcode_ = opcode;
  notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
  notifier_->setEnabled(false);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
  return true;
}

bool X11PointerMotionWatcher::select(bool motion) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (motion) XISetMask(bits, XI_RawMotion);
  XIEventMask mask{};
  // The master pointers: each motion once, whichever device made it.
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof(bits);
  mask.mask = bits;
  return XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1) == Success;
}

bool X11PointerMotionWatcher::start(MotionHandler onMotion, std::string* whyNot) {
  onMotion_ = std::move(onMotion);
  if (running_) return true;
  if (!open(whyNot)) {
    onMotion_ = nullptr;
    return false;
  }
  if (!select(true)) {
    onMotion_ = nullptr;
    if (whyNot) *whyNot = "couldn't listen to pointer motion";
    return false;
  }
  XFlush(display_);
  running_ = true;
  notifier_->setEnabled(true);
  return true;
}

void X11PointerMotionWatcher::stop() {
  if (!running_) return;
  running_ = false;
  onMotion_ = nullptr;
  notifier_->setEnabled(false);
  select(false);
  // Once the server has the deselection, drop whatever motion it sent before.
  XSync(display_, True);
}

void X11PointerMotionWatcher::readEvents() {
  bool moved = false;
  while (display_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    const XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type == GenericEvent && cookie.extension == xinputOpcode_ && cookie.evtype == XI_RawMotion) {
      moved = true;
      ++eventsRead_;
    }
  }
  if (moved && running_ && onMotion_) {
    // The handler may stop this watcher; keep it alive while it runs.
    MotionHandler handler = onMotion_;
    handler();
  }
}

}  // namespace kestrin
