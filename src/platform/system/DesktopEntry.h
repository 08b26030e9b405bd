#pragma once
// An installed application as its XDG desktop entry describes it. The entry's id (the file name
// without ".desktop", "org.gnome.TextEditor") is what Kestrin calls an application's bundle
// identifier.

#include <string>

namespace kestrin {

struct DesktopEntry {
  std::string id;              // "org.gnome.TextEditor"
  std::string name;            // Name, in the user's language
  std::string executable;      // the file name of Exec's program ("gnome-text-editor"), no folder
  std::string startupWMClass;  // StartupWMClass: the WM_CLASS its windows carry, when it differs
  bool acceptsURLs = false;    // Exec takes %u or %U
  bool shown = true;           // listed in menus (not NoDisplay, not hidden for this desktop)

  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

}  // namespace kestrin
