// What the snapshot takes from a toolkit's own cache (GetItems): the children it lists for an
// element, and whether the count it gives for the element can be believed. GTK 4 gives 0 for an
// application root while it lists the root's window.

#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "platform/accessibility/AtspiApplicationCache.h"

namespace kestrin {
namespace {

constexpr const char* kBus = ":1.7";

struct Item {
  std::string path, parent;
  int index = -1;
  int childCount = 0;
};

void appendReference(DBusMessageIter* it, const char* bus, const std::string& path) {
  DBusMessageIter ref;
  dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &ref);
  dbus_message_iter_append_basic(&ref, DBUS_TYPE_STRING, &bus);
  const char* p = path.c_str();
  dbus_message_iter_append_basic(&ref, DBUS_TYPE_OBJECT_PATH, &p);
  dbus_message_iter_close_container(it, &ref);
}

// A GetItems reply as GTK sends it: element, application, parent, index, child count, interfaces,
// name, role, description, states.
DBusMessage* getItemsReply(const std::vector<Item>& items) {
  DBusMessage* reply = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
  DBusMessageIter it, array;
  dbus_message_iter_init_append(reply, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", &array);
  for (const Item& item : items) {
    DBusMessageIter s, ifaces, states;
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &s);
    appendReference(&s, kBus, item.path);
    appendReference(&s, kBus, "/org/a11y/atspi/accessible/root");
    appendReference(&s, item.parent.empty() ? "" : kBus, item.parent.empty() ? "/org/a11y/atspi/null" : item.parent);
    const dbus_int32_t index = item.index, count = item.childCount;
    dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &index);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &count);
    dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "s", &ifaces);
    const char* accessible = "org.a11y.atspi.Accessible";
    dbus_message_iter_append_basic(&ifaces, DBUS_TYPE_STRING, &accessible);
    dbus_message_iter_close_container(&s, &ifaces);
    const char* empty = "";
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &empty);
    const dbus_uint32_t role = 0;
    dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &role);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &empty);
    dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "u", &states);
    const dbus_uint32_t word = 0;
    dbus_message_iter_append_basic(&states, DBUS_TYPE_UINT32, &word);
    dbus_message_iter_append_basic(&states, DBUS_TYPE_UINT32, &word);
    dbus_message_iter_close_container(&s, &states);
    dbus_message_iter_close_container(&array, &s);
  }
  dbus_message_iter_close_container(&it, &array);
  return reply;
}

TEST(AtspiApplicationCache, ElementsOwnCountIsAskedWhereTheCacheContradictsItself) {
  const std::string root = "/org/a11y/atspi/accessible/root";
  const std::vector<Item> items = {
      {root, "", -1, 0},               // GTK 4: no children counted for the root
      {"/w", root, 0, 2},              // ... while its window is listed under it
      {"/w/a", "/w", 0, 0}, {"/w/b", "/w", 1, 0},
      {"/menu", "/w/a", 0, 5},         // a menu whose items the cache leaves out
  };
  DBusMessage* reply = getItemsReply(items);
  AtspiApplicationCache cache;
  cache.take(reply, kBus);
  dbus_message_unref(reply);

  struct Case {
    std::string path;
    int count;
    bool believed;
  };
  for (const Case& c : {Case{root, 0, false}, Case{"/w", 2, true}, Case{"/w/b", 0, true}, Case{"/menu", 5, true}}) {
    EXPECT_EQ(cache.countsOwnChildren(c.path, c.count), c.believed) << c.path;
  }
  const auto* kids = cache.completeChildren("/w", 2);
  ASSERT_NE(kids, nullptr);
  EXPECT_EQ((*kids)[1].second, "/w/b");
  EXPECT_EQ(cache.completeChildren("/menu", 5), nullptr);
}

}  // namespace
}  // namespace kestrin
