#pragma once
// Reads an application's tree for a snapshot with every request in flight at once, on a D-Bus
// connection of the accessibility worker's own, with replies matched by serial. Each element asks
// for its next reads as soon as its own replies are in, whatever the rest of the tree is doing.
//
// The tree's shape is read first (roles, child counts, children, and what decides whether an
// element is listed); a trial walk over that tells which elements the snapshot will list, and only
// those are then read in full. Elements beyond the listing only count towards the omitted total,
// which needs no more than their shape. States of unlisted elements are read only when the
// keyboard focus could lie among them.

#include <dbus/dbus.h>

#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/accessibility/DesktopTreeReader.h"
#include "platform/accessibility/DesktopTreeWalkRules.h"

namespace kestrin {

class AtspiBatchTreeReader final : public DesktopTreeReader {
 public:
  struct Hooks {
    // The reference for an element named by its application's bus name and object path.
    std::function<DesktopElementRef(const std::string& bus, const std::string& path)> intern;
    // The bus name and object path behind a reference.
    std::function<std::pair<std::string, std::string>(DesktopElementRef)> locate;
    // The element-by-element search for the focus, for a focus the rounds did not reach.
    std::function<std::optional<DesktopElementRef>(DesktopElementRef root)> searchFocused;
  };

  // rules outlives the reader.
  AtspiBatchTreeReader(DBusConnection* connection, Hooks hooks, const DesktopTreeWalkRules& rules,
                       std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds stallLimit);

  // Fetches everything the walk will take under root, to the rules' depth and collection rows.
  void prefetch(DesktopElementRef root);
  // True once the walk needed an element the rounds could not read in time.
  bool expired() const { return incomplete_ && missed_; }

  std::optional<QString> role(DesktopElementRef element) override;
  DesktopUINode readNode(DesktopElementRef element, const QString& role) override;
  int childCount(DesktopElementRef element) override;
  std::vector<DesktopElementRef> children(DesktopElementRef element, int limit) override;
  bool hasKeyboardFocus(DesktopElementRef element) override;
  std::optional<DesktopElementRef> findFocusedElement(DesktopElementRef root) override;

 private:
  struct Data {
    bool roleRead = false;
    int atspiRole = -1;
    std::optional<int> parentRole;
    bool statesRead = false, statesAsked = false;
    quint64 states = 0;
    bool interfacesRead = false, interfacesAsked = false;
    bool text = false, value = false, action = false, component = false;
    bool nameRead = false, nameAsked = false, descriptionAsked = false;
    QString name, description;
    int childCount = -1;
    std::vector<DesktopElementRef> children;
    std::optional<QString> valueText;
    bool valueAsked = false;
    std::vector<QString> actionNames;
    bool actionsAsked = false;
    bool extentsAsked = false, extentsRead = false;
    int x = 0, y = 0, width = 0, height = 0;
    QString axRole;
    bool detailed = false;  // asked for in full, as a listed element
    int inFlight = 0;       // requests still unanswered; above zero after a read ran out of time
    // Progress of the shape reads: 0 not started, 1 identify, 2 classify, 3 finished.
    int stage = 0;
    int depth = 0;
    int outstanding = 0;  // replies the current stage still waits for
    std::vector<DesktopElementRef> childSlots;  // children as they come in, before they start reading
  };

  // What an application's cache says of one element.
  struct CacheItem {
    int role = 0;
    quint64 states = 0;
    bool text = false, value = false, action = false, component = false;
    QString name, description;
    int childCount = 0;  // -1: not known to the cache
  };

  using ReplyHandler = std::function<void(DBusMessage* reply)>;  // reply is null on an error
  void call(DesktopElementRef element, const char* interface, const char* method, const ReplyHandler& onReply,
            const std::function<void(DBusMessageIter*)>& append = {}, const char* objectPath = nullptr);
  void getProperty(DesktopElementRef element, const char* interface, const char* property, const ReplyHandler& onReply);
  // Counts the reply towards the element's current stage; the last one moves the element on.
  ReplyHandler step(DesktopElementRef element, ReplyHandler onReply);
  void advance(DesktopElementRef element);
  // False when the application did not answer in time.
  bool readCache(DesktopElementRef root);
  void takeCache(DBusMessage* reply, const std::string& bus);
  bool takeCachedChildren(DesktopElementRef element);
  // The shape: role and child count, then children and what decides whether the element is listed.
  void identify(DesktopElementRef element, int depth);
  void classify(DesktopElementRef element);
  void finish(DesktopElementRef element);
  // Single reads, each asked for at most once; `then` runs when the reply is in.
  // False when it was asked before; `then` is then not called.
  bool askStates(DesktopElementRef e, ReplyHandler then = {});
  bool askName(DesktopElementRef e, ReplyHandler then = {});
  bool askInterfaces(DesktopElementRef e, ReplyHandler then = {});
  // Runs `then` once states, name and interfaces are in (at once when they were read before).
  void afterBasics(DesktopElementRef e, std::function<void()> then);
  void askChildCount(DesktopElementRef e);
  // The value: the text of text elements, the number of value elements (needs interfaces, states, name).
  void askValue(DesktopElementRef e);
  // Everything a listed element shows.
  void readDetails(DesktopElementRef e);
  void readActions(DesktopElementRef e);
  // The first element in walk order that holds the focus, once that is known.
  void settleFocus(const std::vector<DesktopElementRef>& order);
  // Waits for every pending reply; false when the deadline passed or nothing came for stallLimit
  // (then stalled_ is set).
  bool pump();
  bool hasState(const Data& d, int state) const { return d.statesRead && (d.states >> state) & 1u; }

  DBusConnection* connection_;
  Hooks hooks_;
  const DesktopTreeWalkRules& rules_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds stallLimit_;
  std::unordered_map<dbus_uint32_t, ReplyHandler> pending_;
  std::unordered_map<DesktopElementRef, Data> data_;
  std::unordered_map<std::string, CacheItem> cache_;  // by object path
  // What the cache says of each element's children: their index in it and their object path.
  std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> cacheChildren_;
  bool incomplete_ = false;
  bool stalled_ = false;
  bool missed_ = false;
  bool actionsInOneCall_ = false;
  // During the trial walk: elements in the order the walk meets them, and no focus search.
  bool trial_ = false;
  std::vector<DesktopElementRef> visited_;
};

}  // namespace kestrin
