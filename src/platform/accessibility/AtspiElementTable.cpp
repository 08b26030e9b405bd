/*
 * Gives each element, known by its bus name and object path, a lasting number and holds the
 * libatspi object behind it, made only when first needed. Both refFor overloads go through the
 * same string key and stamp the entry with the current generation, so prune can drop what no
 * recent snapshot touched; clear releases every held object.
 */
#include "platform/accessibility/AtspiElementTable.h"

// libatspi makes its object for an element it has not met in a reply of its own only through this
// call; it is exported, though not in the public headers.
extern "C" AtspiAccessible* _atspi_ref_accessible(const char* app, const char* path);

namespace kestrin {

DesktopElementRef AtspiElementTable::refFor(const std::string& bus, const std::string& path) {
  // The newline, which neither a bus name nor an object path contains, keeps two different pairs
  // from making the same key.
  const std::string key = bus + '\n' + path;
  if (auto it = refs_.find(key); it != refs_.end()) {
    // Meeting a known element again renews its generation, which carries it past the next prune.
    entries_[it->second].generation = generation_;
    return it->second;
  }
  const DesktopElementRef ref = nextRef_++;
  refs_.emplace(key, ref);
  entries_.emplace(ref, Entry{bus, path, nullptr, generation_});
  return ref;
}

DesktopElementRef AtspiElementTable::refFor(AtspiAccessible* obj) {
  const DesktopElementRef ref = refFor(obj->parent.app && obj->parent.app->bus_name ? obj->parent.app->bus_name : "",
                                       obj->parent.path ? obj->parent.path : "");
  auto& e = entries_[ref];
  // Only the first object seen for a reference is stored, with a reference of its own; later
  // objects for the same pair are not kept.
  if (!e.obj) e.obj = static_cast<AtspiAccessible*>(g_object_ref(obj));
  return ref;
}

const AtspiElementTable::Entry* AtspiElementTable::entry(DesktopElementRef ref) const {
  auto it = entries_.find(ref);
  return it == entries_.end() ? nullptr : &it->second;
}

AtspiAccessible* AtspiElementTable::object(DesktopElementRef ref) {
  auto it = entries_.find(ref);
  if (it == entries_.end()) return nullptr;
  // Made on demand from the stored bus and path, then kept so later calls reuse it.
  if (!it->second.obj) it->second.obj = _atspi_ref_accessible(it->second.bus.c_str(), it->second.path.c_str());
  return it->second.obj;
}

void AtspiElementTable::prune() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Example: with generation_ at 5, entries stamped 3 or lower go (3 + 2 <= 5), while those
    // stamped 4 or 5, the last two snapshots, stay.
    if (it->second.generation + 2 <= generation_) {
      refs_.erase(it->second.bus + '\n' + it->second.path);
      if (it->second.obj) g_object_unref(it->second.obj);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void AtspiElementTable::clear() {
  for (auto& [ref, e] : entries_) {
    if (e.obj) g_object_unref(e.obj);
  }
  entries_.clear();
  refs_.clear();
}

}  // namespace kestrin
