#include "platform/display/X11CompositorWatcher.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QSocketNotifier>
#include <cstdlib>

namespace kestrin {

X11CompositorWatcher::X11CompositorWatcher() = default;

X11CompositorWatcher::~X11CompositorWatcher() {
  notifier_.reset();
  if (connection_) xcb_disconnect(connection_);
}

bool X11CompositorWatcher::start(ChangeHandler onChange, std::string* whyNot) {
  onChange_ = std::move(onChange);
  if (connection_) return true;
  auto fail = [&](xcb_connection_t* c, const char* reason) {
    if (c) xcb_disconnect(c);
    onChange_ = nullptr;
    if (whyNot) *whyNot = reason;
    return false;
  };
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return fail(nullptr, "no X display (DISPLAY is not set)");
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(name, &screenNumber);
  if (xcb_connection_has_error(c)) return fail(c, "couldn't connect to the X display");

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return fail(c, "the X server has no XFixes extension");
  // Selection events came with version 1; the version must be asked before any other request.
  auto* version = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
  if (!version) return fail(c, "the X server's XFixes extension did not answer");
  std::free(version);

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int n = screenNumber; n > 0 && screens.rem > 1; --n) xcb_screen_next(&screens);
  if (!screens.rem) return fail(c, "the X display has no screen");
  const xcb_window_t root = screens.data->root;

  // The atom is made here if no compositor ever made it: a later one takes the same atom.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(screenNumber);
  auto* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(selection.size()), selection.c_str()), nullptr);
  if (!atom) return fail(c, "couldn't name the compositor's selection");
  const xcb_atom_t cm = atom->atom;
  std::free(atom);

  // Listen first, then ask: a change between the two still arrives as an event.
  xcb_xfixes_select_selection_input(c, root, cm,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm), nullptr);
  if (!owner) return fail(c, "couldn't ask for the compositor's selection");
  running_ = owner->owner != XCB_NONE;
  std::free(owner);

  connection_ = c;
  xfixesFirstEvent_ = xfixes->first_event;
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(true); });
  // Events that came with the replies above are already queued and wake no notifier. Each tells
  // the owner after its change, so the last one read (or else the answer above) is the state now;
  // the caller asks for it after the start.
  readEvents(false);
  return true;
}

void X11CompositorWatcher::readEvents(bool report) {
  if (!connection_) return;
  const bool before = running_;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if ((event->response_type & 0x7f) == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
      running_ = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event)->owner != XCB_NONE;
    }
    std::free(event);
  }
  if (xcb_connection_has_error(connection_)) {
    // The display is gone; nothing more will come.
    notifier_->setEnabled(false);
    return;
  }
  if (report && running_ != before && onChange_) {
    ChangeHandler handler = onChange_;
    handler(running_);
  }
}

}  // namespace kestrin
