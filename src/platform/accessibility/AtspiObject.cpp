/*
 * Turns libatspi results into Qt strings and screen rectangles, releasing each thing libatspi
 * handed out.
 */
#include "platform/accessibility/AtspiObject.h"

#include <climits>

#include "platform/accessibility/AtspiRoleTable.h"

namespace kestrin::atspi_object {

QString takeString(gchar* s) {
  if (!s) return {};
  QString out = QString::fromUtf8(s);
  g_free(s);
  // The text is capped by atspi_table::capString after libatspi's copy is freed.
  return atspi_table::capString(std::move(out));
}

QString errorText(GError* error) { return error && error->message ? QString::fromUtf8(error->message) : QString(); }

bool hasInterface(AtspiAccessible* obj, const char* name) {
  GArray* ifaces = atspi_accessible_get_interfaces(obj);
  if (!ifaces) return false;
  bool found = false;
  for (guint i = 0; i < ifaces->len; ++i) {
    // Every name is freed, even after a match, so the loop never stops early.
    if (g_strcmp0(g_array_index(ifaces, gchar*, i), name) == 0) found = true;
    g_free(g_array_index(ifaces, gchar*, i));
  }
  g_array_free(ifaces, TRUE);
  return found;
}

std::optional<DesktopRect> extentsOf(AtspiAccessible* obj, GError** error) {
  AtspiComponent* component = atspi_accessible_get_component_iface(obj);
  if (!component) return std::nullopt;
  AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, error);
  // The interface object is released at once; the extents were already fetched.
  g_object_unref(component);
  if (!r) return std::nullopt;
  // Closed menus and unmapped widgets report junk: INT_MIN corners or empty sizes.
  std::optional<DesktopRect> out;
  // Example: an x of INT_MIN or a width of 0 gives nothing, and the INT_MAX / 2 bound rejects
  // oversized sizes too.
  if (r->x != INT_MIN && r->y != INT_MIN && r->width > 0 && r->height > 0 && r->width < INT_MAX / 2 &&
      r->height < INT_MAX / 2) {
    out = DesktopRect{double(r->x), double(r->y), double(r->width), double(r->height)};
  }
  g_free(r);
  return out;
}

}  // namespace kestrin::atspi_object
