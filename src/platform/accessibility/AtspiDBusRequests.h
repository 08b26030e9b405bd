#pragma once
// Method calls on a libdbus connection with every request in flight at once and replies matched
// by serial. Nothing is read until pump(), which waits on the connection alone, bounded by a
// deadline and by how long nothing at all comes back.

#include <dbus/dbus.h>

#include <chrono>
#include <functional>
#include <unordered_map>
#include <utility>

namespace kestrin {

class AtspiDBusRequests {
 public:
  using ReplyHandler = std::function<void(DBusMessage* reply)>;  // reply is null on an error

  AtspiDBusRequests(DBusConnection* connection, std::chrono::steady_clock::time_point deadline,
                    std::chrono::milliseconds stallLimit);

  // Sends the call; onReply runs inside a later pump(). False when it could not be sent (onReply
  // is then dropped unrun).
  bool send(const char* bus, const char* path, const char* interface, const char* method, ReplyHandler onReply,
            const std::function<void(DBusMessageIter*)>& append);
  // Runs the handlers of replies as they come in (handlers may send more) until none is pending.
  // False when the deadline passed or nothing came for the stall limit; what is pending then is
  // dropped unrun.
  bool pump();
  // True once a pump ended because nothing came back (or the connection broke).
  bool stalled() const { return stalled_; }
  // Signals that come in while pumping go to onSignal (they are dropped without one).
  void setSignalHandler(std::function<void(DBusMessage* signal)> onSignal) { onSignal_ = std::move(onSignal); }

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  std::chrono::milliseconds stallLimit() const { return stallLimit_; }
  void setStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

 private:
  DBusConnection* connection_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds stallLimit_;
  std::unordered_map<dbus_uint32_t, ReplyHandler> pending_;
  std::function<void(DBusMessage*)> onSignal_;
  bool stalled_ = false;
};

}  // namespace kestrin
