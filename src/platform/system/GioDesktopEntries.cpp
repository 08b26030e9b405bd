/*
 * Reads installed applications from GIO's desktop entries into DesktopEntry values, and starts
 * them or hands them addresses. Lookups by id add ".desktop" and ask GIO for that file, while
 * entries() walks every app info and keeps the first one per id. Launches go through launchInfo.
 * It refuses anything that is not a desktop entry, or URLs the application cannot take. It starts
 * the program in a session of its own and collects the new pids. openInRunningApplication asks the
 * session bus which process owns each application id, and sends an org.freedesktop.Application
 * Open call to the one owned by the given pid.
 */
#include "platform/system/GioDesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <set>

namespace kestrin {

namespace {

// The deleter lets AppInfoPtr drop its GObject reference on every return path.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

// GIO returns null for absent strings. These become empty strings.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::string stripDesktopSuffix(std::string s) {
  static const std::string suffix = ".desktop";
  // A name that is only ".desktop" is left whole, so an id is never stripped down to nothing.
  // "org.gnome.TextEditor.desktop" becomes "org.gnome.TextEditor".
  if (s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) {
    s.resize(s.size() - suffix.size());
  }
  return s;
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  // "/usr/bin/gnome-text-editor" gives "gnome-text-editor". A name with no slash comes back
  // unchanged.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

DesktopEntry describe(GAppInfo* info) {
  DesktopEntry e;
  e.id = stripDesktopSuffix(text(g_app_info_get_id(info)));
  e.name = text(g_app_info_get_name(info));
  e.executable = baseName(text(g_app_info_get_executable(info)));
  // Only a desktop-file app info has a StartupWMClass. Other kinds leave it empty.
  if (G_IS_DESKTOP_APP_INFO(info)) e.startupWMClass = text(g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)));
  e.acceptsURLs = g_app_info_supports_uris(info);
  e.shown = g_app_info_should_show(info);
  return e;
}

// Runs in the started process before its program: a session of its own, so signals meant for
// Kestrin's terminal or process group never reach it.
void childSetup(gpointer) { setsid(); }

// GLib calls this once per process it starts. data is the Launch's pids vector.
void recordPid(GDesktopAppInfo*, GPid pid, gpointer data) {
  static_cast<std::vector<pid_t>*>(data)->push_back(static_cast<pid_t>(pid));
}

GioDesktopEntries::Launch launchInfo(GAppInfo* info, const std::vector<std::string>& urls) {
  GioDesktopEntries::Launch out;
  if (!G_IS_DESKTOP_APP_INFO(info)) {
    out.error = "not a desktop entry";
    return out;
  }
  if (!urls.empty() && !g_app_info_supports_uris(info)) {
    // GIO would start the application and silently drop the addresses.
    out.error = "the application does not take URLs";
    return out;
  }
  GList* uris = nullptr;
  // The list nodes point into the strings in urls, which outlive the call. g_list_free later frees
  // only the nodes.
  for (const auto& url : urls) uris = g_list_append(uris, const_cast<char*>(url.c_str()));
  GAppLaunchContext* context = g_app_launch_context_new();
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through a short-lived intermediate
  // child that it reaps at once, so the application is never our child and never our zombie.
  // GLib closes every other descriptor in the child.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  // launched holds GLib's own answer. An error can come alongside it, and pids holds whatever
  // recordPid collected.
  out.launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(info), uris, context, flags, childSetup,
                                                           nullptr, recordPid, &out.pids, &error);
  if (error) {
    out.error = text(error->message);
    g_error_free(error);
  }
  g_object_unref(context);
  g_list_free(uris);
  return out;
}

}  // namespace

std::vector<DesktopEntry> GioDesktopEntries::entries() {
  std::vector<DesktopEntry> out;
  std::set<std::string> seen;
  // The caller owns the list and each app info in it.
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    auto e = describe(info);
    // Entries without an id are dropped. When two app infos share an id, the first one listed
    // wins.
    if (!e.id.empty() && seen.insert(e.id).second) out.push_back(std::move(e));
  }
  // Each app info is unreferenced along with the list.
  g_list_free_full(all, g_object_unref);
  return out;
}

std::optional<DesktopEntry> GioDesktopEntries::entry(const std::string& id) {
  const std::string file = id + ".desktop";
  // g_desktop_app_info_new returns null when no desktop file of that name is found, so an unknown
  // id gives nothing.
  AppInfoPtr info(G_APP_INFO(g_desktop_app_info_new(file.c_str())));
  if (!info) return std::nullopt;
  return describe(info.get());
}

GioDesktopEntries::Launch GioDesktopEntries::launch(const std::string& id, const std::vector<std::string>& urls) {
  const std::string file = id + ".desktop";
  AppInfoPtr info(G_APP_INFO(g_desktop_app_info_new(file.c_str())));
  // Launch is built in the order launched, pids, error.
  if (!info) return {false, {}, "no desktop entry " + file};
  return launchInfo(info.get(), urls);
}

GioDesktopEntries::Launch GioDesktopEntries::openWithDefaultHandler(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return {false, {}, "no scheme"};
  // The scheme's default handler gets the address through launchInfo. A handler that does not take
  // URIs is therefore refused, not started empty.
  AppInfoPtr info(g_app_info_get_default_for_uri_scheme(scheme));
  g_free(scheme);
  if (!info) return {false, {}, "no application handles the address"};
  return launchInfo(info.get(), {url});
}

std::string GioDesktopEntries::applicationObjectPath(const std::string& applicationId) {
  // The dots and dashes of the id become slashes and underscores: "org.example.my-app" gives
  // "/org/example/my_app".
  std::string path = "/" + applicationId;
  for (auto& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

GioDesktopEntries::Launch GioDesktopEntries::openInRunningApplication(pid_t pid,
                                                                     const std::vector<std::string>& applicationIds,
                                                                     const std::vector<std::string>& urls) {
  // A running application answers at once; one that does not within this time does not serve it.
  constexpr int callTimeoutMs = 5000;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    Launch out{false, {}, error ? text(error->message) : std::string("no session bus")};
    if (error) g_error_free(error);
    return out;
  }
  // This result stands when no id is owned by the given process.
  Launch out{false, {}, "the application owns none of its ids on the session bus"};
  for (const auto& id : applicationIds) {
    // Well-known names only: a unique name (":1.42") or anything malformed is no application id.
    if (!g_dbus_is_name(id.c_str()) || g_dbus_is_unique_name(id.c_str())) continue;
    // Asks the bus daemon for the pid behind the name. NO_AUTO_START keeps the query from starting
    // a service for it, and failures are not reported.
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, nullptr);
    if (!owner) continue;  // nobody owns the name
    guint32 ownerPid = 0;
    g_variant_get(owner, "(u)", &ownerPid);
    g_variant_unref(owner);
    // A name owned by a different process is skipped, so the addresses reach only the process
    // asked for.
    if (static_cast<pid_t>(ownerPid) != pid) continue;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& url : urls) g_variant_builder_add(&uris, "s", url.c_str());
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    const std::string path = applicationObjectPath(id);
    // g_variant_new ends both builders as it takes them in, so they need no separate clearing.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, id.c_str(), path.c_str(), "org.freedesktop.Application", "Open",
        g_variant_new("(asa{sv})", &uris, &platformData), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs,
        nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      // The first successful Open ends the search.
      out = {true, {}, {}};
      break;
    }
    // A failure is recorded and the next id is tried. If none succeeds, the last failure's message
    // is returned.
    out.error = error ? text(error->message) : std::string("Open failed");
    g_clear_error(&error);
  }
  // Drops the reference to the bus connection that g_bus_get_sync returned.
  g_object_unref(bus);
  return out;
}

// "/usr/share/applications/org.gnome.TextEditor.desktop" gives "org.gnome.TextEditor".
std::string GioDesktopEntries::idFromPath(const std::string& path) { return stripDesktopSuffix(baseName(path)); }

}  // namespace kestrin
