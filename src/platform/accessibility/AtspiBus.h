#pragma once
// The accessibility bus as the worker finds and prepares it, and where libatspi's connections
// are handled: every one of them belongs on the worker's own GLib main context.

#include <glib.h>

#include <string>

namespace kestrin::atspi_bus {

// The accessibility bus address, as libatspi finds it: the environment, else the bus launcher.
// Empty when neither answers.
std::string accessibilityBusAddress();

// Turns org.a11y.Status.IsEnabled on over a private session-bus connection, so toolkits that wait
// for it expose their tree.
void enableAccessibilityBus();

// Puts every libatspi connection opened from now on onto context (null: libatspi's own choice).
void routeConnectionsTo(GMainContext* context);

}  // namespace kestrin::atspi_bus
