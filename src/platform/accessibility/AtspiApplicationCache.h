#pragma once
// What an application's own cache (org.a11y.atspi.Cache.GetItems) says of its elements, by object
// path: one reply stands for six calls per element. GTK keeps such a cache; Qt answers with
// nothing.

#include <dbus/dbus.h>

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrin {

class AtspiApplicationCache {
 public:
  // What the cache says of one element.
  struct Item {
    int role = 0;
    quint64 states = 0;
    bool text = false, value = false, action = false, component = false;
    QString name, description;
    int childCount = 0;  // -1: not known to the cache
  };

  // Takes in a GetItems reply; items of another application than bus are left out.
  void take(DBusMessage* reply, const std::string& bus);

  // No items: the application keeps no cache of its own (Qt answers with none), or it did not answer.
  bool empty() const { return items_.empty(); }
  // The application answered GetItems, possibly with no items: its change signals then tell of
  // every change, and what a snapshot asked of its elements may be kept (Learned).
  bool answered() const { return answered_; }
  const Item* find(const std::string& path) const;
  // The object paths of the element's children in order, when the cache lists every one of
  // childCount children exactly once by its index (GTK leaves the index at -1 for some, and leaves
  // out the children of elements that make them up as they are asked for); null otherwise.
  const std::vector<std::pair<int, std::string>>* completeChildren(const std::string& path, int childCount);
  // Whether the element's own count (childCount, from its item) agrees with the children the
  // cache lists under it. GTK 4 gives 0 for an application root whose window it lists.
  bool countsOwnChildren(const std::string& path, int childCount) const;

  // What a snapshot had to ask the application's elements themselves (elements the cache leaves
  // out, and the child counts and children it gives none for: menus), kept with the cache and valid
  // exactly as long as it: the same change signals tell of their changes.
  struct Learned {
    std::optional<int> role, childCount;
    std::optional<quint64> states;
    std::optional<QString> name, description;
    bool interfacesRead = false;
    bool text = false, value = false, action = false, component = false;
  };
  Learned& learn(const std::string& path) { return learned_[path]; }
  void forget(const std::string& path) {
    learned_.erase(path);
    learnedChildren_.erase(path);
  }
  const Learned* learned(const std::string& path) const;
  void learnChildren(const std::string& path, std::vector<std::string> children) {
    learnedChildren_[path] = std::move(children);
  }
  const std::vector<std::string>* learnedChildren(const std::string& path) const;

 private:
  bool answered_ = false;
  std::unordered_map<std::string, Item> items_;
  // Each element's children as the cache lists them: their index in it and their object path.
  std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> children_;
  std::unordered_map<std::string, Learned> learned_;
  std::unordered_map<std::string, std::vector<std::string>> learnedChildren_;
};

}  // namespace kestrin
