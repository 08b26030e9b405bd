#include "platform/display/X11ModifierMonitor.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>

// After Qt: Xlib defines Bool, Status and the like as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace kestrin {

namespace {

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

template <typename Reply>
struct FreeReply {
  void operator()(Reply* r) const { std::free(r); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

}  // namespace

X11ModifierMonitor::X11ModifierMonitor() = default;

X11ModifierMonitor::~X11ModifierMonitor() { stop(); }

std::uint64_t X11ModifierMonitor::fromX11Mask(unsigned int mask) {
  std::uint64_t flags = 0;
  if (mask & ShiftMask) flags |= KeyboardModifier::shift;
  if (mask & LockMask) flags |= KeyboardModifier::capsLock;
  if (mask & ControlMask) flags |= KeyboardModifier::control;
  if (mask & Mod1Mask) flags |= KeyboardModifier::alt;
  if (mask & Mod4Mask) flags |= KeyboardModifier::super;
  return flags;
}

bool X11ModifierMonitor::start(ChangeHandler onChange, std::string* whyNot) {
  if (display_) return true;
  auto fail = [whyNot](const char* reason) {
    if (whyNot) *whyNot = reason;
    return false;
  };
  if (waylandSession()) return fail("global shortcuts are not available in a Wayland session");
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return fail("no X display (DISPLAY is not set)");

  int opcode = 0, eventBase = 0, errorBase = 0;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  int reason = 0;
  Display* display = XkbOpenDisplay(name, &eventBase, &errorBase, &major, &minor, &reason);
  if (!display) {
    return fail(reason == XkbOD_NonXkbServer ? "the X server has no keyboard extension (XKB)"
                                             : "couldn't connect to the X display");
  }
  (void)opcode;
  // Only changes of the effective modifiers: key presses of ordinary keys send nothing.
  if (!XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, XkbModifierStateMask)) {
    XCloseDisplay(display);
    return fail("couldn't listen to keyboard state changes");
  }
  // Synced, not just flushed: once start() returns the server has the selection, so a change that
  // comes right after is reported.
  XSync(display, False);

  display_ = display;
  xkbEventBase_ = eventBase;
  onChange_ = std::move(onChange);
  notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
  return true;
}

void X11ModifierMonitor::stop() {
  if (!display_) return;
  // stop() may be called from a change handler, inside the notifier's own signal.
  notifier_->setEnabled(false);
  notifier_.release()->deleteLater();
  onChange_ = nullptr;
  XCloseDisplay(display_);
  display_ = nullptr;
}

void X11ModifierMonitor::readEvents() {
  while (display_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != xkbEventBase_) continue;
    const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
    if (xkb->any.xkb_type != XkbStateNotify) continue;
    if (onChange_) {
      // The handler may stop this watcher; keep the handler alive while it runs.
      ChangeHandler handler = onChange_;
      handler(fromX11Mask(xkb->state.mods));
    }
  }
}

std::optional<std::uint64_t> X11ModifierMonitor::currentModifiers() {
  if (!display_) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  // The round trip may have queued events that the socket no longer announces.
  if (XQLength(display_) > 0 && notifier_) {
    QTimer::singleShot(0, notifier_.get(), [this] { readEvents(); });
  }
  return fromX11Mask(state.mods);
}

bool X11ModifierMonitor::isScreenLocked() {
  if (!display_) return false;
  xcb_connection_t* c = XGetXCBConnection(display_);
  xcb_window_t root = DefaultRootWindow(display_);
  ReplyPtr<xcb_get_geometry_reply_t> rootGeometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!rootGeometry || !tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  // Children come bottom to top; the first viewable one from the top decides.
  for (int i = count - 1; i >= 0; --i) {
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (!attributes->override_redirect) return false;
    ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
    if (!geometry) return false;
    return geometry->x <= 0 && geometry->y <= 0 && geometry->x + geometry->width >= rootGeometry->width &&
           geometry->y + geometry->height >= rootGeometry->height;
  }
  return false;
}

}  // namespace kestrin
