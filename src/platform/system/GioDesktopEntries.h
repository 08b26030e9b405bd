#pragma once
// The installed desktop entries and launching them, over GIO. A launch runs the entry's Exec line
// as an argument list (never through a shell); the application starts in a session of its own
// with /dev/null for its standard streams, so it neither holds our pipes nor stays our child.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/system/DesktopEntry.h"

namespace kestrin {

class GioDesktopEntries {
 public:
  struct Launch {
    bool launched = false;
    std::vector<pid_t> pids;  // the started processes (none for an application started over D-Bus)
    std::string error;        // why it failed, for logs
  };

  // Every entry in the XDG data folders, one per id, in GIO's order.
  static std::vector<DesktopEntry> entries();
  static std::optional<DesktopEntry> entry(const std::string& id);
  // Starts the entry's application, handing it urls (which it must accept when any are given).
  static Launch launch(const std::string& id, const std::vector<std::string>& urls);
  // Opens url with the user's default handler for its scheme.
  static Launch openWithDefaultHandler(const std::string& url);
  // Hands urls to a running application through org.freedesktop.Application.Open on the session
  // bus (what DBusActivatable entries and GApplication or KDBusService programs serve): under the
  // first of applicationIds that is a bus name owned by the process pid. Nothing is started, and a
  // name owned by another process is never used. launched is true once the application took them.
  static Launch openInRunningApplication(pid_t pid, const std::vector<std::string>& applicationIds,
                                         const std::vector<std::string>& urls);
  // The object path org.freedesktop.Application lives at for an application id:
  // "org.gnome.gedit" gives "/org/gnome/gedit", "org.example.my-app" "/org/example/my_app".
  static std::string applicationObjectPath(const std::string& applicationId);
  // The desktop entry id of a desktop file path ("/usr/share/applications/org.gnome.gedit.desktop"
  // gives "org.gnome.gedit"): the file name without its ".desktop".
  static std::string idFromPath(const std::string& path);
};

}  // namespace kestrin
