/*
 * Turns a GetItems reply into per-element items keyed by object path, and files each element under
 * its parent's path with its index in that parent. find reads the items; completeChildren and
 * countsOwnChildren compare those child lists with a given count. learned and learnedChildren only
 * look up entries kept beside them.
 */
#include "platform/accessibility/AtspiApplicationCache.h"

#include <algorithm>
#include <string_view>

#include "platform/accessibility/AtspiDBusReply.h"
#include "platform/accessibility/AtspiRoleTable.h"

namespace kestrin {

using atspi_reply::readInterfaces;
using atspi_reply::readReference;

void AtspiApplicationCache::take(DBusMessage* reply, const std::string& bus) {
  // Any reply counts as an answer, even one whose signature does not match and whose items are
  // therefore not read.
  if (reply) answered_ = true;
  // Each item: (so) element, (so) application, (so) parent, index, child count, interfaces,
  // name, role, description, states.
  if (!reply || std::string_view(dbus_message_get_signature(reply)) != "a((so)(so)(so)iiassusau)") return;
  DBusMessageIter it, array;
  dbus_message_iter_init(reply, &it);
  for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&array)) {
    DBusMessageIter f;
    dbus_message_iter_recurse(&array, &f);
    std::string itemBus, path, ignoredBus, ignoredPath;
    // An element of another bus is skipped whole, so it is neither stored nor listed under a
    // parent.
    if (!readReference(&f, itemBus, path) || itemBus != bus) continue;
    dbus_message_iter_next(&f);  // application
    dbus_message_iter_next(&f);
    std::string parentBus, parentPath;
    // A parent on another bus still leaves the element stored, but listed under no parent.
    const bool hasParent = readReference(&f, parentBus, parentPath) && parentBus == bus;
    dbus_message_iter_next(&f);
    // Stays -1 unless the reply sets it; completeChildren then refuses that parent's list.
    dbus_int32_t index = -1;
    dbus_message_iter_get_basic(&f, &index);
    if (hasParent) children_[parentPath].emplace_back(static_cast<int>(index), path);
    dbus_message_iter_next(&f);
    Item item;
    dbus_int32_t childCount = 0;
    dbus_message_iter_get_basic(&f, &childCount);
    item.childCount = static_cast<int>(childCount);
    dbus_message_iter_next(&f);
    readInterfaces(&f, item.text, item.value, item.action, item.component);
    dbus_message_iter_next(&f);
    const char* s = nullptr;
    dbus_message_iter_get_basic(&f, &s);
    item.name = atspi_table::capString(QString::fromUtf8(s));
    dbus_message_iter_next(&f);
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&f, &role);
    item.role = static_cast<int>(role);
    dbus_message_iter_next(&f);
    dbus_message_iter_get_basic(&f, &s);
    item.description = atspi_table::capString(QString::fromUtf8(s));
    dbus_message_iter_next(&f);
    DBusMessageIter states;
    int word = 0;
    // At most two state words are read, the first as the low 32 bits and the second as the high.
    // For example, words 0x4 and 0x1 give 0x100000004; any further words are ignored.
    for (dbus_message_iter_recurse(&f, &states); word < 2 && dbus_message_iter_get_arg_type(&states) == DBUS_TYPE_UINT32;
         dbus_message_iter_next(&states), ++word) {
      dbus_uint32_t v = 0;
      dbus_message_iter_get_basic(&states, &v);
      item.states |= static_cast<quint64>(v) << (32 * word);
    }
    // emplace does not replace a path already present, so an item taken earlier wins.
    items_.emplace(std::move(path), std::move(item));
  }
}

const AtspiApplicationCache::Item* AtspiApplicationCache::find(const std::string& path) const {
  auto it = items_.find(path);
  return it == items_.end() ? nullptr : &it->second;
}

const std::vector<std::pair<int, std::string>>* AtspiApplicationCache::completeChildren(const std::string& path,
                                                                                      int childCount) {
  // Without any cached children (Qt's empty reply), no list can be complete.
  if (children_.empty()) return nullptr;
  const auto it = children_.find(path);
  if (it == children_.end() || static_cast<int>(it->second.size()) != childCount) return nullptr;
  auto& kids = it->second;
  // Sorting by index, then path, lets the loop demand indices 0 to childCount-1 in turn. With
  // childCount 3, indices {-1,0,1} fail at k=0 and {0,0,2} fail at k=1.
  std::sort(kids.begin(), kids.end());
  for (int k = 0; k < childCount; ++k) {
    if (kids[static_cast<std::size_t>(k)].first != k) return nullptr;
  }
  return &kids;
}

bool AtspiApplicationCache::countsOwnChildren(const std::string& path, int childCount) const {
  const auto it = children_.find(path);
  // A path that lists no children counts as zero listed.
  const int listed = it == children_.end() ? 0 : static_cast<int>(it->second.size());
  // Fewer listed than counted is the cache leaving children out (GetChildren fetches them then);
  // more listed than counted means the count is wrong.
  return listed <= childCount;
}

const AtspiApplicationCache::Learned* AtspiApplicationCache::learned(const std::string& path) const {
  const auto it = learned_.find(path);
  return it == learned_.end() ? nullptr : &it->second;
}

const std::vector<std::string>* AtspiApplicationCache::learnedChildren(const std::string& path) const {
  const auto it = learnedChildren_.find(path);
  return it == learnedChildren_.end() ? nullptr : &it->second;
}

}  // namespace kestrin
