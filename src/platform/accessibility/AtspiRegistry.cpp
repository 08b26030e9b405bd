/*
 * Raw D-Bus calls for the accessibility registry: listing the applications embedded under the
 * desktop root, asking the bus daemon for an application's process, and waiting for a new
 * application to join. Blocking calls go through callAndWait, which owns the call message and
 * turns every failure or time-out into a null reply.
 */
#include "platform/accessibility/AtspiRegistry.h"

#include <algorithm>
#include <cstring>

namespace kestrin {

namespace {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

DBusMessage* callAndWait(DBusConnection* connection, DBusMessage* call, int timeoutMs) {
  if (!call) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, &err);
  // The error's details are discarded; callers see only a null reply.
  dbus_error_free(&err);
  // The call is released whether or not a reply came, so callers must not use it afterwards.
  dbus_message_unref(call);
  return reply;
}

}  // namespace

// The registry's ChildrenChanged "add" on the desktop root: an application embedded itself.
bool AtspiRegistry::isJoin(DBusMessage* message) {
  if (!dbus_message_is_signal(message, "org.a11y.atspi.Event.Object", "ChildrenChanged")) return false;
  const char* path = dbus_message_get_path(message);
  if (!path || std::strcmp(path, kRoot) != 0) return false;
  DBusMessageIter it;
  if (!dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return false;
  const char* detail = nullptr;
  dbus_message_iter_get_basic(&it, &detail);
  // Only the start of the detail is compared, so any detail beginning with "add" counts as a join.
  return detail && std::strncmp(detail, "add", 3) == 0;
}

std::vector<AtspiRegistry::Application> AtspiRegistry::applications(DBusConnection* connection, int timeoutMs) {
  std::vector<Application> out;
  if (!connection) return out;
  DBusMessage* reply = callAndWait(
      connection, dbus_message_new_method_call(kRegistry, kRoot, "org.a11y.atspi.Accessible", "GetChildren"), timeoutMs);
  if (!reply) return out;
  DBusMessageIter it, array;
  if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&it, &array);
    // The reply is an array of (bus name, object path) structs; reading stops at the first element
    // that is not a struct.
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
      DBusMessageIter fields;
      dbus_message_iter_recurse(&array, &fields);
      const char* bus = nullptr;
      const char* path = nullptr;
      if (dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&fields, &bus);
      dbus_message_iter_next(&fields);
      if (dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_OBJECT_PATH) dbus_message_iter_get_basic(&fields, &path);
      // Entries missing a field or with an empty bus name are skipped.
      if (bus && path && *bus) out.push_back({bus, path});
      dbus_message_iter_next(&array);
    }
  }
  dbus_message_unref(reply);
  return out;
}

std::optional<pid_t> AtspiRegistry::processOf(DBusConnection* connection, const std::string& bus, int timeoutMs) {
  if (!connection) return std::nullopt;
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID");
  if (!call) return std::nullopt;
  const char* name = bus.c_str();
  dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  DBusMessage* reply = callAndWait(connection, call, timeoutMs);
  if (!reply) return std::nullopt;
  dbus_uint32_t pid = 0;
  const bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
  dbus_message_unref(reply);
  // A process ID of 0 is treated as unknown.
  if (!ok || pid == 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool AtspiRegistry::waitForNewApplication(DBusConnection* connection, std::chrono::steady_clock::time_point deadline,
                                          const std::function<void(DBusMessage*)>& seen) {
  if (!connection) return false;
  for (;;) {
    bool joined = false;
    // Every queued message is passed to seen, even after a join is found, so the caller's handling
    // misses none.
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
      joined = joined || isJoin(message);
      if (seen) seen(message);
      dbus_message_unref(message);
    }
    // Returns only after the queue is drained, so nothing read stays behind unseen.
    if (joined) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Blocks until something can be read (or the time is up), then reads it into the queue.
    if (!dbus_connection_read_write(connection, static_cast<int>(std::max<long long>(1, left.count())))) return false;
  }
}

}  // namespace kestrin
