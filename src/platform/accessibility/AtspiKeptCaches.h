#pragma once
// The caches of applications read before (their org.a11y.atspi.Cache.GetItems replies, with what
// the snapshots asked of the elements the cache leaves out), kept between snapshots for as long as
// the applications report no change. LibreOffice builds its whole cache for each GetItems call,
// which is most of its snapshot's time.
//
// A cache is dropped as soon as its application sends anything that could make it wrong: children,
// states, name, description, role or parent changed, its own cache grew or shrank, or a window
// event. D-Bus keeps one sender's messages in order, so once the application answered a call sent
// after a change, the change's signal is in: a snapshot asks that call before it uses what is kept.

#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/accessibility/AtspiApplicationCache.h"

namespace kestrin {

class AtspiKeptCaches {
 public:
  // Makes the accessibility bus send connection the signals of change, and asks the registry that
  // applications emit them all (some toolkits leave out those of transient elements otherwise).
  static void listen(DBusConnection* connection);

  // A message that came in on the connection: a change signal drops its sender's cache.
  void note(DBusMessage* message);

  // The application's kept cache, or null.
  std::shared_ptr<AtspiApplicationCache> find(const std::string& bus);
  // A GetItems call goes out to bus now: a change from here until keep() spoils its reply.
  void expect(const std::string& bus);
  // Keeps the reply of the call expect() announced, unless a change came since (or it was no
  // answer). An empty reply (Qt keeps no cache) is kept too: what snapshots learn is kept with it.
  void keep(const std::string& bus, std::shared_ptr<AtspiApplicationCache> cache);
  // Drops everything kept.
  void clear() { kept_.clear(); }
  // The element (object path) the application last reported as taking the keyboard focus and has
  // not reported losing it since; empty when none. Kept whatever happens to the caches.
  std::string reportedFocus(const std::string& bus) const;

 private:
  void noteFocus(DBusMessage* message, const char* sender);

  struct Entry {
    std::shared_ptr<AtspiApplicationCache> cache;  // null while the call is out
    bool pending = false;                          // the call is out
    bool spoiled = false;                          // a change came while it was out
    unsigned long long lastUse = 0;
  };
  // At most this many applications are remembered; the one unused longest goes first.
  static constexpr std::size_t kLimit = 8;

  std::unordered_map<std::string, Entry> kept_;
  unsigned long long uses_ = 0;
  std::unordered_map<std::string, std::string> focus_;  // by bus name
};

}  // namespace kestrin
