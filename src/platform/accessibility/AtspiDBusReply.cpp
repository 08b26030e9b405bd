/*
 * Unpacks AT-SPI D-Bus replies for the snapshot reader. Each helper checks the argument type
 * before it reads, and gives false or an empty result on a null reply or a mismatch, so callers
 * can pass a failed call's null reply straight in. Strings go through atspi_table::capString, and
 * references, state sets and interface lists each walk their own container shape.
 */
#include "platform/accessibility/AtspiDBusReply.h"

#include <string_view>

#include "platform/accessibility/AtspiRoleTable.h"

namespace kestrin::atspi_reply {

// A property comes back as a variant that holds the value. The outer argument must be a variant
// and its content must match type; otherwise out is left untouched.
bool readVariant(DBusMessage* reply, int type, void* out) {
  DBusMessageIter it, variant;
  if (!reply || !dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) return false;
  dbus_message_iter_recurse(&it, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != type) return false;
  dbus_message_iter_get_basic(&variant, out);
  return true;
}

bool readBasic(DBusMessage* reply, int type, void* out) {
  DBusMessageIter it;
  if (!reply || !dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != type) return false;
  dbus_message_iter_get_basic(&it, out);
  return true;
}

QString readString(DBusMessage* reply, bool variant) {
  const char* s = nullptr;
  if (!(variant ? readVariant(reply, DBUS_TYPE_STRING, &s) : readBasic(reply, DBUS_TYPE_STRING, &s)) || !s) return {};
  return atspi_table::capString(QString::fromUtf8(s));
}

// Reads a (so) struct: the bus name string, then the object path. A struct of any other shape
// gives false and leaves bus and path unchanged.
bool readReference(DBusMessageIter* it, std::string& bus, std::string& path) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return false;
  DBusMessageIter s;
  dbus_message_iter_recurse(it, &s);
  const char* b = nullptr;
  const char* p = nullptr;
  if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_STRING) return false;
  dbus_message_iter_get_basic(&s, &b);
  dbus_message_iter_next(&s);
  if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_OBJECT_PATH) return false;
  dbus_message_iter_get_basic(&s, &p);
  bus = b ? b : "";
  path = p ? p : "";
  // The null reference stands for no element.
  return path != "/org/a11y/atspi/null";
}

// The state set arrives as an array of uint32 words, and the first two are packed low word first.
// For example, words 0x1 and 0x2 give 0x200000001, so state 33 lands at bit 33. Any further words
// are not read.
std::optional<quint64> readStates(DBusMessage* r) {
  DBusMessageIter it, array;
  if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return std::nullopt;
  dbus_message_iter_recurse(&it, &array);
  quint64 bits = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++word) {
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&array, &v);
    bits |= static_cast<quint64>(v) << (32 * word);
    dbus_message_iter_next(&array);
  }
  // An element always has some state; an empty set means the read failed.
  if (!bits) return std::nullopt;
  return bits;
}

// The flags are only ever raised, never cleared, so the caller starts them false. Matching is on
// the full D-Bus interface names, and the loop stops at the first non-string item.
void readInterfaces(DBusMessageIter* array, bool& text, bool& value, bool& action, bool& component) {
  DBusMessageIter names;
  for (dbus_message_iter_recurse(array, &names); dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
       dbus_message_iter_next(&names)) {
    const char* name = nullptr;
    dbus_message_iter_get_basic(&names, &name);
    const std::string_view n(name);
    text = text || n == "org.a11y.atspi.Text";
    value = value || n == "org.a11y.atspi.Value";
    action = action || n == "org.a11y.atspi.Action";
    component = component || n == "org.a11y.atspi.Component";
  }
}

}  // namespace kestrin::atspi_reply
