// GIO first: its headers use "signals" as a name, which Qt's headers define as a keyword.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include "platform/system/GioDesktopOpener.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system/GioDesktopEntries.h"

namespace kestrin {

namespace {

// Runs in the child between fork and exec, so setsid() gives the started program its own session
// and process group, apart from our terminal.
void childSetup(gpointer) { setsid(); }

// G_SPAWN_SEARCH_PATH lets a bare name in argv[0] be found through PATH. The three DEV_NULL flags
// point the child's stdin, stdout and stderr at /dev/null. Both the folder launch and startProgram
// use these flags.
constexpr GSpawnFlags kSpawnFlags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                                             G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);

// Writes one line to stderr. detail may be empty, since openURL passes whatever error text the
// launch returned.
void warn(const char* what, const std::string& detail) {
  std::fprintf(stderr, "⚠️ Kestrin: Could not open %s: %s\n", what, detail.c_str());
}

}  // namespace

bool GioDesktopOpener::openFolder(const QString& path) {
  const QFileInfo info(path);
  if (!info.isDir()) return false;
  const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
  GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!app) {
    warn("the folder", "no application opens folders");
    return false;
  }
  // The list borrows uri's bytes, which live until the function returns. g_list_free later frees
  // only the list nodes, not that data.
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.constData()));
  GAppLaunchContext* context = g_app_launch_context_new();
  GError* error = nullptr;
  bool launched = false;
  // A default handler that is not a desktop entry is never launched. launched then stays false
  // with no error, so nothing is printed.
  if (G_IS_DESKTOP_APP_INFO(app)) {
    // As GioDesktopEntries: without G_SPAWN_DO_NOT_REAP_CHILD the file manager is never our child.
    launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), uris, context, kSpawnFlags,
                                                         childSetup, nullptr, nullptr, nullptr, &error);
  }
  if (error) {
    warn("the folder", error->message);
    g_error_free(error);
  }
  // The context, the list and the handler are released on every path past the handler check,
  // whether or not the launch succeeded.
  g_object_unref(context);
  g_list_free(uris);
  g_object_unref(app);
  return launched;
}

bool GioDesktopOpener::openURL(const QUrl& url) {
  // A URL without a scheme has no default handler to look up, so it is refused before GIO is
  // asked.
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  const auto launch = GioDesktopEntries::openWithDefaultHandler(url.toEncoded().toStdString());
  if (!launch.launched) warn("the address", launch.error);
  return launch.launched;
}

bool GioDesktopOpener::hasProgram(const QString& program) const {
  if (program.isEmpty()) return false;
  // The found path is newly allocated, or null when nothing matches. Only whether it exists
  // matters, so it is freed at once.
  gchar* found = g_find_program_in_path(program.toUtf8().constData());
  const bool ok = found != nullptr;
  g_free(found);
  return ok;
}

// args holds pointers into bytes, so bytes must outlive the spawn call. args is built only after
// bytes is complete and ends with the null that g_spawn_async requires.
bool GioDesktopOpener::startProgram(const QStringList& argv) {
  if (argv.isEmpty() || argv.front().isEmpty()) return false;
  std::vector<QByteArray> bytes;
  bytes.reserve(static_cast<std::size_t>(argv.size()));
  for (const auto& a : argv) bytes.push_back(a.toUtf8());
  std::vector<gchar*> args;
  for (auto& b : bytes) args.push_back(b.data());
  args.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the program itself once it ends.
  const bool ok = g_spawn_async(nullptr, args.data(), nullptr, kSpawnFlags, childSetup, nullptr, nullptr, &error);
  if (error) {
    warn("the program", error->message);
    g_error_free(error);
  }
  return ok;
}

}  // namespace kestrin
