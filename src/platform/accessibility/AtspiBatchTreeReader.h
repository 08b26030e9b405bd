#pragma once
// Reads an application's tree for a snapshot with every request in flight at once, on a D-Bus
// connection of the accessibility worker's own, with replies matched by serial. Each element asks
// for its next reads as soon as its own replies are in, whatever the rest of the tree is doing.

#include <dbus/dbus.h>

#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent_tools/desktop/DesktopTreeReader.h"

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

  AtspiBatchTreeReader(DBusConnection* connection, Hooks hooks, std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds stallLimit);

  // Fetches everything the walk can take under root: depth 12, 24 rows of large collections.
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
    bool statesRead = false;
    quint64 states = 0;
    bool interfacesRead = false;
    bool text = false, value = false, action = false, component = false;
    QString name, description;
    int childCount = -1;
    bool childrenRead = false;
    std::vector<DesktopElementRef> children;
    int characterCount = -1;
    std::optional<QString> valueText;
    int actionCount = 0;
    std::vector<QString> actionNames;
    bool actionNamesRead = false;  // all at once, with GetActions
    bool extentsRead = false;
    int x = 0, y = 0, width = 0, height = 0;
    QString axRole;
    // Progress of the element's reads: 0 not started, 1 identify, 2 classify, 3 finished.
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
  void identify(DesktopElementRef element, int depth);
  // False when the application did not answer in time.
  bool readCache(DesktopElementRef root);
  void takeCache(DBusMessage* reply, const std::string& bus);
  void classify(DesktopElementRef element);
  void finish(DesktopElementRef element);
  // Waits for every pending reply; false when the deadline passed or nothing came for stallLimit.
  bool pump();
  bool hasState(const Data& d, int state) const { return d.statesRead && (d.states >> state) & 1u; }

  DBusConnection* connection_;
  Hooks hooks_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds stallLimit_;
  std::unordered_map<dbus_uint32_t, ReplyHandler> pending_;
  std::unordered_map<DesktopElementRef, Data> data_;
  std::unordered_map<std::string, CacheItem> cache_;  // by object path
  bool incomplete_ = false;
  bool missed_ = false;
  bool actionsInOneCall_ = false;
};

}  // namespace kestrin
