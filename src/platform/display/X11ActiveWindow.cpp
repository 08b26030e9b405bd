#include "platform/display/X11ActiveWindow.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace kestrin {

struct X11ActiveWindow::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t activeAtom = 0, pidAtom = 0, stackingAtom = 0, stateAtom = 0, hiddenAtom = 0, nameAtom = 0, utf8Atom = 0;
  bool hasRes = false;

  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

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

X11ActiveWindow::X11ActiveWindow() : d(std::make_unique<Impl>()) {
  int screenNumber = 0;
  d->connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(d->connection)) {
    xcb_disconnect(d->connection);
    d->connection = nullptr;
    return;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  d->root = it.data ? it.data->root : 0;
  d->activeAtom = d->atom("_NET_ACTIVE_WINDOW");
  d->pidAtom = d->atom("_NET_WM_PID");
  d->stackingAtom = d->atom("_NET_CLIENT_LIST_STACKING");
  d->stateAtom = d->atom("_NET_WM_STATE");
  d->hiddenAtom = d->atom("_NET_WM_STATE_HIDDEN");
  d->nameAtom = d->atom("_NET_WM_NAME");
  d->utf8Atom = d->atom("UTF8_STRING");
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
  if (v.empty() || v[0] == 0) return std::nullopt;
  return v[0];
}

std::vector<std::uint32_t> X11ActiveWindow::stackingOrder() {
  if (!d->connection) return {};
  return d->cardinals(d->root, d->stackingAtom, XCB_ATOM_WINDOW, 4096);
}

std::string X11ActiveWindow::windowName(std::uint32_t window) {
  if (!d->connection || window == 0) return {};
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
  if (!d->connection || !d->activeAtom || window == 0) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = d->activeAtom;
  event.data.data32[0] = 2;  // the request comes from a pager: window managers honour it
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(d->connection, 0, d->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  return xcb_flush(d->connection) > 0;
}

std::optional<pid_t> X11ActiveWindow::windowPid(std::uint32_t window) {
  if (!d->connection || window == 0) return std::nullopt;
  if (d->hasRes) {
    // The server knows the real client process, which a window cannot misreport.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* reply = xcb_res_query_client_ids_reply(d->connection, xcb_res_query_client_ids(d->connection, 1, &spec), nullptr);
    if (reply) {
      std::optional<pid_t> pid;
      for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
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
    if (d->hiddenAtom && std::find(states.begin(), states.end(), d->hiddenAtom) != states.end()) continue;
    const auto pid = windowPid(*it);
    if (pid && *pid != ownPid) return pid;
  }
  return std::nullopt;
}

}  // namespace kestrin
