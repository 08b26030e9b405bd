/*
 * Sends method calls without blocking and keeps each reply handler keyed by the call's serial.
 * pump() then drives the connection and dispatches replies and signals until no handler is left or
 * a limit is hit. A handler may call send() from inside pump(); that only adds to the map being
 * drained.
 */
#include "platform/accessibility/AtspiDBusRequests.h"

#include <algorithm>

namespace kestrin {

AtspiDBusRequests::AtspiDBusRequests(DBusConnection* connection, std::chrono::steady_clock::time_point deadline,
                                     std::chrono::milliseconds stallLimit)
    : connection_(connection), deadline_(deadline), stallLimit_(stallLimit) {}

bool AtspiDBusRequests::send(const char* bus, const char* path, const char* interface, const char* method,
                             ReplyHandler onReply, const std::function<void(DBusMessageIter*)>& append) {
  DBusMessage* msg = dbus_message_new_method_call(bus, path, interface, method);
  if (!msg) return false;
  if (append) {
    DBusMessageIter it;
    dbus_message_iter_init_append(msg, &it);
    append(&it);
  }
  dbus_uint32_t serial = 0;
  const bool sent = dbus_connection_send(connection_, msg, &serial);
  dbus_message_unref(msg);
  // Only a call that was actually sent is recorded, so the handler of an unsent call is dropped
  // here.
  if (sent) pending_.emplace(serial, std::move(onReply));
  return sent;
}

bool AtspiDBusRequests::pump() {
  // The stall clock restarts only when a pending reply is handled. Signals and replies to unknown
  // serials do not count as progress.
  auto lastProgress = std::chrono::steady_clock::now();
  while (!pending_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_ || now - lastProgress >= stallLimit_) {
      stalled_ = stalled_ || now - lastProgress >= stallLimit_;
      pending_.clear();
      return false;
    }
    // Waits no longer than the nearer limit. With 300 ms left to the deadline and 120 ms of stall
    // allowance, the wait is 120 ms; a wait under 1 ms is rounded up to 1.
    const auto wait = std::min(deadline_ - now, stallLimit_ - (now - lastProgress));
    const int ms = std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    // libdbus returns false here once the connection is disconnected, and that is treated like a
    // stall.
    if (!dbus_connection_read_write(connection_, ms)) {
      stalled_ = true;
      pending_.clear();
      return false;
    }
    while (DBusMessage* msg = dbus_connection_pop_message(connection_)) {
      const int type = dbus_message_get_type(msg);
      if (type == DBUS_MESSAGE_TYPE_SIGNAL && onSignal_) onSignal_(msg);
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
        auto it = pending_.find(dbus_message_get_reply_serial(msg));
        if (it != pending_.end()) {
          // The handler is moved out and its entry erased before it runs, because the handler may
          // send and so insert into pending_.
          auto handler = std::move(it->second);
          pending_.erase(it);
          handler(type == DBUS_MESSAGE_TYPE_ERROR ? nullptr : msg);
          lastProgress = std::chrono::steady_clock::now();
        }
      }
      dbus_message_unref(msg);
    }
  }
  return true;
}

}  // namespace kestrin
