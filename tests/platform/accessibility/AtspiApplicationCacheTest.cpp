// What the snapshot takes from a toolkit's own cache (GetItems): the children it lists for an
// element, and whether the count it gives for the element can be believed. GTK 4 gives 0 for an
// application root while it lists the root's window. And when a cache kept between snapshots must
// be dropped: any change signal of its application, even one that comes while it is being fetched.

#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/accessibility/AtspiApplicationCache.h"
#include "platform/accessibility/AtspiKeptCaches.h"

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

std::shared_ptr<AtspiApplicationCache> oneItemCache() {
  DBusMessage* reply = getItemsReply({{"/org/a11y/atspi/accessible/root", "", -1, 0}});
  auto cache = std::make_shared<AtspiApplicationCache>();
  cache->take(reply, kBus);
  dbus_message_unref(reply);
  return cache;
}

// A signal as the bus delivers it, with its sender.
struct Signal {
  const char* sender;
  const char* interface;
  const char* member;
};

void deliver(AtspiKeptCaches& kept, const Signal& s) {
  DBusMessage* signal = dbus_message_new_signal("/org/a11y/atspi/accessible/1", s.interface, s.member);
  dbus_message_set_sender(signal, s.sender);
  kept.note(signal);
  dbus_message_unref(signal);
}

TEST(AtspiKeptCaches, AnyChangeOfItsApplicationDropsAKeptCache) {
  struct Case {
    Signal signal;
    bool dropped;
  };
  const Case cases[] = {
      {{kBus, "org.a11y.atspi.Event.Object", "ChildrenChanged"}, true},
      {{kBus, "org.a11y.atspi.Event.Object", "StateChanged"}, true},
      {{kBus, "org.a11y.atspi.Event.Object", "PropertyChange"}, true},
      {{kBus, "org.a11y.atspi.Event.Window", "Create"}, true},
      {{kBus, "org.a11y.atspi.Cache", "AddAccessible"}, true},
      {{kBus, "org.a11y.atspi.Cache", "RemoveAccessible"}, true},
      // Nothing GetItems gives: the text and the caret are read afresh by every snapshot.
      {{kBus, "org.a11y.atspi.Event.Object", "TextCaretMoved"}, false},
      // Another application's change.
      {{":1.8", "org.a11y.atspi.Event.Object", "ChildrenChanged"}, false},
  };
  for (const Case& c : cases) {
    AtspiKeptCaches kept;
    kept.expect(kBus);
    EXPECT_EQ(kept.find(kBus), nullptr) << "a cache still being fetched is not there yet";
    kept.keep(kBus, oneItemCache());
    ASSERT_NE(kept.find(kBus), nullptr);
    deliver(kept, c.signal);
    EXPECT_EQ(kept.find(kBus) == nullptr, c.dropped) << c.signal.interface << " " << c.signal.member;
    // Once dropped, it stays dropped until fetched again.
    deliver(kept, {":1.8", "org.a11y.atspi.Event.Object", "StateChanged"});
    EXPECT_EQ(kept.find(kBus) == nullptr, c.dropped);
  }
}

TEST(AtspiKeptCaches, AChangeWhileTheCacheIsFetchedSpoilsIt) {
  AtspiKeptCaches kept;
  kept.expect(kBus);
  deliver(kept, {kBus, "org.a11y.atspi.Event.Object", "StateChanged"});
  kept.keep(kBus, oneItemCache());
  EXPECT_EQ(kept.find(kBus), nullptr);

  // Fetched again without a change: kept.
  kept.expect(kBus);
  kept.keep(kBus, oneItemCache());
  EXPECT_NE(kept.find(kBus), nullptr);
  // No reply (the call failed) and a reply nobody announced are not kept.
  kept.expect(kBus);
  kept.keep(kBus, std::make_shared<AtspiApplicationCache>());
  EXPECT_EQ(kept.find(kBus), nullptr);
  kept.keep(":1.9", oneItemCache());
  EXPECT_EQ(kept.find(":1.9"), nullptr);
  // An empty reply (Qt answers so) is kept: what snapshots learn of the elements is kept with it.
  kept.expect(kBus);
  DBusMessage* emptyReply = getItemsReply({});
  auto empty = std::make_shared<AtspiApplicationCache>();
  empty->take(emptyReply, kBus);
  dbus_message_unref(emptyReply);
  EXPECT_TRUE(empty->empty() && empty->answered());
  kept.keep(kBus, empty);
  EXPECT_EQ(kept.find(kBus), empty);
}

TEST(AtspiKeptCaches, TheApplicationUnusedLongestMakesRoom) {
  AtspiKeptCaches kept;
  std::vector<std::string> buses;
  for (int i = 0; i < 9; ++i) buses.push_back(":1." + std::to_string(100 + i));
  for (int i = 0; i < 8; ++i) {
    kept.expect(buses[static_cast<std::size_t>(i)]);
    kept.keep(buses[static_cast<std::size_t>(i)], oneItemCache());
  }
  ASSERT_NE(kept.find(buses[0]), nullptr);  // used again: now buses[1] is the oldest
  kept.expect(buses[8]);
  kept.keep(buses[8], oneItemCache());
  EXPECT_NE(kept.find(buses[0]), nullptr);
  EXPECT_EQ(kept.find(buses[1]), nullptr);
  EXPECT_NE(kept.find(buses[8]), nullptr);
}

}  // namespace
}  // namespace kestrin
