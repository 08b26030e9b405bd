#pragma once
// Small reads on libatspi objects that the element reader, the worker and the actions share:
// strings taken over from libatspi, error texts, interface checks and screen extents.
// Worker thread only, like every libatspi call.

#include <atspi/atspi.h>

#include <QString>
#include <optional>

#include "platform/accessibility/DesktopUINode.h"

namespace kestrin::atspi_object {

// Takes over a string libatspi handed out (frees it), capped like every string read.
QString takeString(gchar* s);

// The message of a failed call, empty without one.
QString errorText(GError* error);

// Whether the element offers the named AT-SPI interface ("Action", "Component", ...).
bool hasInterface(AtspiAccessible* obj, const char* name);

// The element's extents on screen; nothing for elements without a component or with the junk
// extents closed menus and unmapped widgets report.
std::optional<DesktopRect> extentsOf(AtspiAccessible* obj, GError** error);

}  // namespace kestrin::atspi_object
