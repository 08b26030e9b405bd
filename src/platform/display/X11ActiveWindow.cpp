/*
 * Answers questions about the session's windows over a connection of its own to the X server,
 * reading the window manager's root and client properties: the active window, the stacking list,
 * names, desktops, client details and process ids. It changes state only by client messages to the
 * root window, asking the window manager to switch desktops or activate a window. The constructor
 * connects and interns every atom once. Each later call then checks the connection and returns
 * empty, zero, nothing or false without one. A zero atom makes the helpers skip that property.
 */
#include "platform/display/X11ActiveWindow.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace kestrin {

// Shared by every method: the connection, the root of the connection's default screen, and atoms
// interned once by the constructor, where zero means interning got no reply.
struct X11ActiveWindow::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t activeAtom = 0, pidAtom = 0, stackingAtom = 0, stateAtom = 0, hiddenAtom = 0, nameAtom = 0, utf8Atom = 0;
  xcb_atom_t wmDesktopAtom = 0, currentDesktopAtom = 0, desktopCountAtom = 0, typeAtom = 0, aboveAtom = 0,
             belowAtom = 0, gtkApplicationIdAtom = 0;
  std::vector<xcb_atom_t> normalTypes;  // _NET_WM_WINDOW_TYPE_NORMAL and _DIALOG
  std::vector<xcb_atom_t> otherTypes;   // every other standard window type
  // Set by the constructor only when the server reports the resource extension at 1.2 or later;
  // windowPid asks the server for a client's pid only then.
  bool hasRes = false;

  // A client message to the root window, the way pagers and task bars talk to the window manager.
  bool sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1) {
    // A zero type would send a message no window manager understands, so it is refused here.
    if (!connection || !type) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the data five 32-bit values; only the first two are set, the rest stay zero
    // from the value-initialised event.
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    // Sent to the root with the substructure masks, so the window manager, which selects redirect
    // on the root, receives it.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // Without the flush the message could wait in xcb's output buffer; a flush of zero or less
    // means the connection failed.
    return xcb_flush(connection) > 0;
  }

  // Takes the reply and always frees it, null included. A format other than 32 gives an empty
  // list; the value length is in bytes, hence the division by 4.
  static std::vector<uint32_t> cardinalsOf(xcb_get_property_reply_t* reply) {
    std::vector<uint32_t> out;
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }

  // Like cardinalsOf for 8-bit data, such as WM_CLASS or an application id; takes and frees the
  // reply.
  static std::string bytesOf(xcb_get_property_reply_t* reply) {
    std::string out;
    if (reply && reply->format == 8) {
      out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return out;
  }

  // Sends the request without waiting, so many can be in flight; max counts 32-bit units of the
  // value.
  xcb_get_property_cookie_t ask(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t max) {
    return xcb_get_property(connection, 0, window, property, type, 0, max);
  }

  // A request was sent even for a zero atom, so its reply is discarded here instead of left
  // waiting on the connection.
  xcb_get_property_reply_t* answer(xcb_atom_t property, xcb_get_property_cookie_t cookie) {
    if (!property) {
      xcb_discard_reply(connection, cookie.sequence);
      return nullptr;
    }
    return xcb_get_property_reply(connection, cookie, nullptr);
  }

  // only_if_exists is 0, so the server creates a missing name; zero comes back only when there is
  // no reply.
  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  // The one-round-trip form of ask followed by cardinalsOf, for single queries.
  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t max) {
    std::vector<uint32_t> out;
    if (!property) return out;
    auto cookie = xcb_get_property(connection, 0, window, property, type, 0, max);
    auto* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return out;
    if (reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      const int n = xcb_get_property_value_length(reply) / 4;
      out.assign(data, data + n);
    }
    std::free(reply);
    return out;
  }
};

// xcb_connect with no name reads $DISPLAY; on failure the connection object is still freed and
// left null, so every method takes its no-connection path.
X11ActiveWindow::X11ActiveWindow() : d(std::make_unique<Impl>()) {
  int screenNumber = 0;
  d->connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(d->connection)) {
    xcb_disconnect(d->connection);
    d->connection = nullptr;
    return;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
  // Steps through the screens to the one the display name chose; if there are too few, root stays
  // 0.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  d->root = it.data ? it.data->root : 0;
  // Each atom costs one round trip, paid once here, not per query.
  d->activeAtom = d->atom("_NET_ACTIVE_WINDOW");
  d->pidAtom = d->atom("_NET_WM_PID");
  d->stackingAtom = d->atom("_NET_CLIENT_LIST_STACKING");
  d->stateAtom = d->atom("_NET_WM_STATE");
  d->hiddenAtom = d->atom("_NET_WM_STATE_HIDDEN");
  d->nameAtom = d->atom("_NET_WM_NAME");
  d->utf8Atom = d->atom("UTF8_STRING");
  d->wmDesktopAtom = d->atom("_NET_WM_DESKTOP");
  d->currentDesktopAtom = d->atom("_NET_CURRENT_DESKTOP");
  d->desktopCountAtom = d->atom("_NET_NUMBER_OF_DESKTOPS");
  d->typeAtom = d->atom("_NET_WM_WINDOW_TYPE");
  d->aboveAtom = d->atom("_NET_WM_STATE_ABOVE");
  d->belowAtom = d->atom("_NET_WM_STATE_BELOW");
  d->gtkApplicationIdAtom = d->atom("_GTK_APPLICATION_ID");
  for (const char* name : {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG"}) {
    if (const auto a = d->atom(name)) d->normalTypes.push_back(a);
  }
  for (const char* name : {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                           "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",
                           "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                           "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                           "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
    if (const auto a = d->atom(name)) d->otherTypes.push_back(a);
  }
  // The client-id query needs version 1.2, so both major and minor are compared: 1.1 gives false,
  // 1.2 or 2.0 gives true.
  auto version = xcb_res_query_version_reply(d->connection, xcb_res_query_version(d->connection, 1, 2), nullptr);
  if (version) {
    d->hasRes = version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2);
    std::free(version);
  }
}

X11ActiveWindow::~X11ActiveWindow() {
  if (d->connection) xcb_disconnect(d->connection);
}

bool X11ActiveWindow::connected() const { return d->connection != nullptr; }

std::optional<std::uint32_t> X11ActiveWindow::activeWindow() {
  if (!d->connection) return std::nullopt;
  const auto v = d->cardinals(d->root, d->activeAtom, XCB_ATOM_WINDOW, 1);
  // Zero is how the window manager says no window is active.
  if (v.empty() || v[0] == 0) return std::nullopt;
  return v[0];
}

std::vector<std::uint32_t> X11ActiveWindow::stackingOrder() {
  if (!d->connection) return {};
  // At most 4096 windows are read, bottom of the stack first; frontmostPid walks it backwards to
  // start at the top.
  return d->cardinals(d->root, d->stackingAtom, XCB_ATOM_WINDOW, 4096);
}

std::string X11ActiveWindow::windowName(std::uint32_t window) {
  if (!d->connection || window == 0) return {};
  // _NET_WM_NAME as UTF-8 first, then the legacy WM_NAME as STRING. A property of another type
  // gives an empty value, so the loop falls through to the next pair.
  for (const auto& [property, type] : {std::pair{d->nameAtom, d->utf8Atom}, std::pair{xcb_atom_t{XCB_ATOM_WM_NAME}, xcb_atom_t{XCB_ATOM_STRING}}}) {
    if (!property || !type) continue;
    auto* reply = xcb_get_property_reply(d->connection, xcb_get_property(d->connection, 0, window, property, type, 0, 1024), nullptr);
    if (!reply) continue;
    std::string name(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    if (!name.empty()) return name;
  }
  return {};
}

bool X11ActiveWindow::activate(std::uint32_t window) {
  if (!d->connection || window == 0) return false;
  // Source 2: the request comes from a pager, which window managers honour without focus-stealing
  // rules.
  return d->sendRootMessage(window, d->activeAtom, 2, XCB_CURRENT_TIME);
}

std::optional<std::uint32_t> X11ActiveWindow::currentDesktop() {
  if (!d->connection) return std::nullopt;
  const auto v = d->cardinals(d->root, d->currentDesktopAtom, XCB_ATOM_CARDINAL, 1);
  if (v.empty()) return std::nullopt;
  return v[0];
}

std::uint32_t X11ActiveWindow::desktopCount() {
  if (!d->connection) return 0;
  const auto v = d->cardinals(d->root, d->desktopCountAtom, XCB_ATOM_CARDINAL, 1);
  return v.empty() ? 0 : v[0];
}

bool X11ActiveWindow::setCurrentDesktop(std::uint32_t desktop) {
  if (!d->connection) return false;
  // The desktop goes in the first word; the root itself is the message's window.
  return d->sendRootMessage(d->root, d->currentDesktopAtom, desktop, XCB_CURRENT_TIME);
}

// Switches desktop first only when the window sits on one specific desktop other than the current
// one. Windows on all desktops, or whose desktop is unknown, are activated directly. A failed
// switch stops before activation.
bool X11ActiveWindow::bringToFront(std::uint32_t window) {
  if (!d->connection || window == 0) return false;
  const auto desktop = d->cardinals(window, d->wmDesktopAtom, XCB_ATOM_CARDINAL, 1);
  const auto current = currentDesktop();
  if (!desktop.empty() && desktop[0] != X11ClientWindow::allDesktops && current && desktop[0] != *current) {
    if (!setCurrentDesktop(desktop[0])) return false;
  }
  return activate(window);
}

std::vector<X11ClientWindow> X11ActiveWindow::clientWindows() {
  std::vector<X11ClientWindow> out;
  if (!d->connection) return out;
  const auto windows = stackingOrder();
  // Every question goes out before the first answer is read: one round trip for the whole list.
  struct Pending {
    xcb_get_property_cookie_t wmClass, appId, desktop, state, type, transientFor;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
  };
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  for (const auto w : windows) {
    pending.push_back({d->ask(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                       d->ask(w, d->gtkApplicationIdAtom, d->utf8Atom, 256),
                       d->ask(w, d->wmDesktopAtom, XCB_ATOM_CARDINAL, 1),
                       d->ask(w, d->stateAtom, XCB_ATOM_ATOM, 32),
                       d->ask(w, d->typeAtom, XCB_ATOM_ATOM, 32),
                       d->ask(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1),
                       xcb_get_window_attributes(d->connection, w),
                       xcb_get_geometry(d->connection, w)});
  }
  // Replies are read in the order the requests were sent, and each cookie is answered or discarded
  // exactly once.
  for (std::size_t i = 0; i < windows.size(); ++i) {
    X11ClientWindow c;
    c.window = windows[i];
    const auto& p = pending[i];
    const std::string wmClass = Impl::bytesOf(d->answer(XCB_ATOM_WM_CLASS, p.wmClass));
    // WM_CLASS holds two NUL-terminated strings: the instance, then the class.
    const auto nul = wmClass.find('\0');
    c.instanceName = wmClass.substr(0, nul);
    if (nul != std::string::npos) {
      // For example "xterm\0XTerm\0" gives instance "xterm" and class "XTerm"; without a NUL the
      // class stays empty.
      const auto rest = wmClass.substr(nul + 1);
      c.className = rest.substr(0, rest.find('\0'));
    }
    c.applicationId = Impl::bytesOf(d->answer(d->gtkApplicationIdAtom, p.appId));
    if (const auto v = Impl::cardinalsOf(d->answer(d->wmDesktopAtom, p.desktop)); !v.empty()) c.desktop = v[0];
    const auto states = Impl::cardinalsOf(d->answer(d->stateAtom, p.state));
    const auto has = [&](xcb_atom_t a) { return a && std::find(states.begin(), states.end(), a) != states.end(); };
    c.hidden = has(d->hiddenAtom);
    const auto types = Impl::cardinalsOf(d->answer(d->typeAtom, p.type));
    // The types come in order of preference, fallbacks last (Qt gives a splash screen SPLASH and
    // then NORMAL): the first standard one is the window's type.
    const auto known = [&](xcb_atom_t t) {
      return std::find(d->normalTypes.begin(), d->normalTypes.end(), t) != d->normalTypes.end() ||
             std::find(d->otherTypes.begin(), d->otherTypes.end(), t) != d->otherTypes.end();
    };
    const auto type = std::find_if(types.begin(), types.end(), known);
    // A window with no type counts as normal. [SPLASH, NORMAL] finds SPLASH first and is not
    // normal; a list of only unknown types finds none and is not normal either.
    const bool normalType = types.empty() || (type != types.end() && std::find(d->normalTypes.begin(), d->normalTypes.end(),
                                                                               *type) != d->normalTypes.end());
    // Windows kept above or below the others are not in the normal layer, whatever their type.
    c.normalLayer = normalType && !has(d->aboveAtom) && !has(d->belowAtom);
    // A transient-for of zero names no window and is ignored.
    if (const auto v = Impl::cardinalsOf(d->answer(XCB_ATOM_WM_TRANSIENT_FOR, p.transientFor)); !v.empty() && v[0]) {
      c.transientFor = v[0];
    }
    if (auto* attributes = xcb_get_window_attributes_reply(d->connection, p.attributes, nullptr)) {
      c.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
    }
    if (auto* geometry = xcb_get_geometry_reply(d->connection, p.geometry, nullptr)) {
      c.width = geometry->width;
      c.height = geometry->height;
      std::free(geometry);
    }
    // Outside the batch: each window costs one or two more round trips here.
    c.pid = windowPid(c.window);
    out.push_back(std::move(c));
  }
  return out;
}

// Tries the server's own record of the client first, then the window's _NET_WM_PID property, where
// zero counts as none.
std::optional<pid_t> X11ActiveWindow::windowPid(std::uint32_t window) {
  if (!d->connection || window == 0) return std::nullopt;
  if (d->hasRes) {
    // The server knows the real client process, which a window cannot misreport.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* reply = xcb_res_query_client_ids_reply(d->connection, xcb_res_query_client_ids(d->connection, 1, &spec), nullptr);
    if (reply) {
      std::optional<pid_t> pid;
      for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
        // Takes the first value that carries the local-pid mask and holds at least one word.
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1) {
          pid = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
          break;
        }
      }
      std::free(reply);
      if (pid) return pid;
    }
  }
  const auto v = d->cardinals(window, d->pidAtom, XCB_ATOM_CARDINAL, 1);
  if (v.empty() || v[0] == 0) return std::nullopt;
  return static_cast<pid_t>(v[0]);
}

// The active window's process, unless it is ownPid or unknown; then the first process other than
// ownPid found from the top of the stack down.
std::optional<pid_t> X11ActiveWindow::frontmostPid(pid_t ownPid) {
  if (!d->connection) return std::nullopt;
  if (auto active = activeWindow()) {
    const auto pid = windowPid(*active);
    if (pid && *pid != ownPid) return pid;
  }
  // Our own window is active (or none is): the user's application is the topmost other window.
  const auto stack = stackingOrder();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const auto states = d->cardinals(*it, d->stateAtom, XCB_ATOM_ATOM, 32);
    // Minimised windows are not what the user sees, so they are skipped.
    if (d->hiddenAtom && std::find(states.begin(), states.end(), d->hiddenAtom) != states.end()) continue;
    const auto pid = windowPid(*it);
    if (pid && *pid != ownPid) return pid;
  }
  return std::nullopt;
}

}  // namespace kestrin
