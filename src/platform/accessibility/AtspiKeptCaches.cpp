/*
 * Keeps each application's cache between snapshots and drops it when the application signals a
 * change. A caller announces a GetItems call with expect, which marks the entry pending. note, fed
 * every incoming message, spoils a pending entry or erases a kept one. keep then stores the reply
 * only if the entry is still pending and unspoiled. Focus signals are recorded per sender apart
 * from the caches, so reportedFocus survives a dropped cache.
 */
#include "platform/accessibility/AtspiKeptCaches.h"

#include <algorithm>
#include <string_view>

namespace kestrin {

namespace {

constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* kWindowEvents = "org.a11y.atspi.Event.Window";
constexpr const char* kCacheSignals = "org.a11y.atspi.Cache";

// Whether the signal tells of a change to something GetItems gives: children, states, name,
// description, role, parent, the set of elements, windows.
bool isChange(DBusMessage* message) {
  const char* interface = dbus_message_get_interface(message);
  const char* member = dbus_message_get_member(message);
  if (!interface || !member) return false;
  const std::string_view i(interface), m(member);
  // For object events only these three members count; every signal of the window and cache
  // interfaces counts.
  if (i == kObjectEvents) return m == "ChildrenChanged" || m == "StateChanged" || m == "PropertyChange";
  return i == kWindowEvents || i == kCacheSignals;
}

}  // namespace

void AtspiKeptCaches::listen(DBusConnection* connection) {
  // No reply is waited for: the bus takes a connection's messages in order, so the rules hold
  // before any call sent after them reaches an application.
  for (const char* rule : {"type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
                           "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
                           "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
                           "type='signal',interface='org.a11y.atspi.Event.Window'",
                           "type='signal',interface='org.a11y.atspi.Cache'"}) {
    dbus_bus_add_match(connection, rule, nullptr);
  }
  for (const char* event : {"object:children-changed", "object:state-changed", "object:property-change"}) {
    DBusMessage* call = dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                     "org.a11y.atspi.Registry", "RegisterEvent");
    if (!call) continue;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &event, DBUS_TYPE_INVALID);
    // No reply is wanted from the registry, so each registration is marked no-reply and only
    // queued.
    dbus_message_set_no_reply(call, TRUE);
    dbus_connection_send(connection, call, nullptr);
    dbus_message_unref(call);
  }
  // Pushes the queued match rules and registrations out before returning.
  dbus_connection_flush(connection);
}

void AtspiKeptCaches::note(DBusMessage* message) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL || !isChange(message)) return;
  const char* sender = dbus_message_get_sender(message);
  if (!sender) return;
  // Focus is noted before the cache lookup, so it is recorded even for applications with nothing
  // kept.
  noteFocus(message, sender);
  const auto it = kept_.find(sender);
  if (it == kept_.end()) return;
  // While the call is out the entry stays but is marked, so keep() discards a reply that may have
  // been built before the change.
  if (it->second.pending) {
    it->second.spoiled = true;
  } else {
    kept_.erase(it);
  }
}

void AtspiKeptCaches::noteFocus(DBusMessage* message, const char* sender) {
  // StateChanged("focused", 1 or 0, ...) from the element that took or lost the focus.
  if (!dbus_message_has_member(message, "StateChanged")) return;
  const char* path = dbus_message_get_path(message);
  DBusMessageIter it;
  if (!path || !dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return;
  const char* state = nullptr;
  dbus_message_iter_get_basic(&it, &state);
  if (!state || std::string_view(state) != "focused" || !dbus_message_iter_next(&it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32) {
    return;
  }
  dbus_int32_t on = 0;
  dbus_message_iter_get_basic(&it, &on);
  if (on) {
    // Past 64 senders, a sender not yet known empties the whole map rather than evicting one,
    // which bounds its size.
    if (focus_.size() > 64 && !focus_.count(sender)) focus_.clear();
    focus_[sender] = path;
  } else if (const auto f = focus_.find(sender); f != focus_.end() && f->second == path) {
    focus_.erase(f);
  }
}

std::string AtspiKeptCaches::reportedFocus(const std::string& bus) const {
  const auto f = focus_.find(bus);
  return f == focus_.end() ? std::string() : f->second;
}

std::shared_ptr<AtspiApplicationCache> AtspiKeptCaches::find(const std::string& bus) {
  const auto it = kept_.find(bus);
  // A pending entry has no cache yet and counts as absent; a hit refreshes lastUse, which decides
  // eviction.
  if (it == kept_.end() || it->second.pending) return nullptr;
  it->second.lastUse = ++uses_;
  return it->second.cache;
}

void AtspiKeptCaches::expect(const std::string& bus) {
  Entry& e = kept_[bus];
  // Whatever was kept for this bus is dropped: the coming reply replaces it.
  e.cache.reset();
  e.pending = true;
  e.spoiled = false;
  e.lastUse = ++uses_;
  // Example: announcing a ninth bus removes the entry with the smallest lastUse. That is never
  // this bus, which was just given the highest, but it may be another pending entry, whose reply
  // keep() will then ignore.
  if (kept_.size() > kLimit) {
    const auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                         [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    kept_.erase(oldest);
  }
}

void AtspiKeptCaches::keep(const std::string& bus, std::shared_ptr<AtspiApplicationCache> cache) {
  const auto it = kept_.find(bus);
  // A reply with no announced call, or whose entry was evicted or already kept, is ignored.
  if (it == kept_.end() || !it->second.pending) return;
  // A spoiled entry may hold stale data, and a null or unanswered cache is no answer; both erase
  // the entry, so find() returns null.
  if (it->second.spoiled || !cache || !cache->answered()) {
    kept_.erase(it);
    return;
  }
  it->second.cache = std::move(cache);
  it->second.pending = false;
}

}  // namespace kestrin
