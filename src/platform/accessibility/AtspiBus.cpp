#include "platform/accessibility/AtspiBus.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <QString>
#include <atomic>
#include <cstdlib>

#include "support/KestrinLogging.h"

namespace {
std::atomic<GMainContext*> accessibilityWorkerContext{nullptr};
}  // namespace

// libatspi attaches the direct connections it opens to GTK applications to the process's default
// main context, which Qt's event loop runs on the main thread: two threads would then handle one
// connection. Every libatspi connection belongs on the accessibility worker's own context, so this
// definition (exported from the executable, see CMakeLists.txt) steps in front of libatspi's own.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection,
                                                                                               GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  static const Setup real = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  GMainContext* own = accessibilityWorkerContext.load();
  if (own && (context == nullptr || context == g_main_context_default())) context = own;
  if (real) real(connection, context);
}

namespace kestrin::atspi_bus {

void routeConnectionsTo(GMainContext* context) { accessibilityWorkerContext = context; }

std::string accessibilityBusAddress() {
  if (const char* env = getenv("AT_SPI_BUS_ADDRESS"); env && *env) return env;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (!bus) {
    dbus_error_free(&err);
    return {};
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  std::string address;
  DBusMessage* msg = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  // Same bound as enabling the bus: the launcher answers at once when it runs.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, msg, 2000, &err);
  const char* value = nullptr;
  if (reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) && value) address = value;
  if (reply) dbus_message_unref(reply);
  dbus_error_free(&err);
  dbus_message_unref(msg);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return address;
}

void enableAccessibilityBus() {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (!bus) {
    dbus_error_free(&err);
    return;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  DBusMessage* msg = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
  const char* iface = "org.a11y.Status";
  const char* prop = "IsEnabled";
  dbus_bool_t on = TRUE;
  DBusMessageIter it, variant;
  dbus_message_iter_init_append(msg, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &prop);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "b", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
  dbus_message_iter_close_container(&it, &variant);
  // The bus launcher answers at once when it runs; 2 s covers it being activated first.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, msg, 2000, &err);
  if (reply) dbus_message_unref(reply);
  if (dbus_error_is_set(&err)) {
    qCDebug(kestrinPlatformLog).noquote()
        << QStringLiteral("accessibility: could not enable the AT-SPI bus: ") + QString::fromUtf8(err.message);
    dbus_error_free(&err);
  }
  dbus_message_unref(msg);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

}  // namespace kestrin::atspi_bus
