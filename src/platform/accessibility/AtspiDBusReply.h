#pragma once
// Reads the values out of AT-SPI's D-Bus replies for the snapshot reader. Every read fails
// softly: a missing reply (null) or one of another type gives false or nothing.

#include <dbus/dbus.h>

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>

namespace kestrin::atspi_reply {

// The reply's first argument, wrapped in a variant (a property) or not.
bool readVariant(DBusMessage* reply, int type, void* out);
bool readBasic(DBusMessage* reply, int type, void* out);
// A string argument, capped like every string read; empty when there is none.
QString readString(DBusMessage* reply, bool variant);
// One (so) reference at it: the bus name and the object path. False for the null reference.
bool readReference(DBusMessageIter* it, std::string& bus, std::string& path);
// The interfaces a snapshot reads, out of the array of interface names at array (GetInterfaces,
// or one item of Cache.GetItems); each flag is set when its name is there.
void readInterfaces(DBusMessageIter* array, bool& text, bool& value, bool& action, bool& component);
// A GetState reply as one bit per state; nothing for a failed read (an empty set).
std::optional<quint64> readStates(DBusMessage* reply);

}  // namespace kestrin::atspi_reply
