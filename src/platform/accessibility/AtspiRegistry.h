#pragma once
// The AT-SPI registry as the snapshot connection sees it: which applications are on the bus right
// now, the process behind each, and the registry's announcement that one joined. Asked directly,
// so a newcomer is found before libatspi's own list of applications has heard of it.

#include <dbus/dbus.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class AtspiRegistry {
 public:
  struct Application {
    std::string bus;   // its unique name on the accessibility bus
    std::string path;  // its root object
  };

  // The applications the registry lists, in its order; empty when it does not answer.
  static std::vector<Application> applications(DBusConnection* connection, int timeoutMs);
  // The process that owns a name on the accessibility bus.
  static std::optional<pid_t> processOf(DBusConnection* connection, const std::string& bus, int timeoutMs);
  // Waits until the registry announces that an application joined the bus, or until deadline; every
  // message that comes in meanwhile (the announcement too) is handed to seen. True when one joined.
  // The registry's announcement that an application joined the bus.
  static bool isJoin(DBusMessage* message);
  static bool waitForNewApplication(DBusConnection* connection, std::chrono::steady_clock::time_point deadline,
                                    const std::function<void(DBusMessage*)>& seen);
};

}  // namespace kestrin
