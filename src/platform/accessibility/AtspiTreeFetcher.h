#pragma once
// Fetches an application's elements for a snapshot with every request in flight at once, on the
// accessibility worker's own D-Bus connection, with replies matched by serial. Each element asks
// for its next reads as soon as its own replies are in, whatever the rest of the tree is doing.
// What to fetch beyond the shape is the caller's choice (AtspiBatchTreeReader).

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <QString>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/accessibility/AtspiApplicationCache.h"
#include "platform/accessibility/AtspiDBusRequests.h"
#include "platform/accessibility/AtspiKeptCaches.h"
#include "platform/accessibility/AtspiToolkit.h"
#include "platform/accessibility/DesktopTreeReader.h"

namespace kestrin {

class AtspiTreeFetcher {
 public:
  // What is known of one element so far.
  struct Element {
    bool roleRead = false;
    int atspiRole = -1;
    std::optional<int> parentRole;
    bool statesRead = false, statesAsked = false;
    quint64 states = 0;
    bool interfacesRead = false, interfacesAsked = false;
    bool text = false, value = false, action = false, component = false;
    bool nameRead = false, nameAsked = false, descriptionAsked = false;
    QString name, description;  // the name as the application gave it (see AtspiToolkit::label)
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
    // Listed levels above the element, as far as the shape can tell: a lower bound of the walk's.
    int depth = 0;
    DesktopElementRef parent = 0;
    int level = 0;  // levels below the application, with a line or without
    bool isRoot = false;
    // Under a menu bar: hidden elements are still read (its menus are closed).
    bool keepsHidden = false;
    // Under a viewport (see AtspiToolkit::hides, which counts the viewport itself too).
    bool belowViewport = false;
    // Made up on demand by an element above (MANAGES_DESCENDANTS): its answers are never kept.
    bool madeUp = false;
    int outstanding = 0;  // replies the current stage still waits for
    std::vector<DesktopElementRef> childSlots;  // children as they come in, before they start reading

    bool hasState(int state) const { return statesRead && (states >> state) & 1u; }
    // Known to be off the screen, as the toolkit reports it.
    bool hidden(const AtspiToolkit& toolkit) const {
      return toolkit.hides(statesRead, hasState(ATSPI_STATE_SHOWING), hasState(ATSPI_STATE_VISIBLE),
                           belowViewport || atspiRole == ATSPI_ROLE_VIEWPORT);
    }
  };

  // How elements are named: the reference for an application's bus name and object path, and back.
  struct Naming {
    std::function<DesktopElementRef(const std::string& bus, const std::string& path)> intern;
    std::function<std::pair<std::string, std::string>(DesktopElementRef)> locate;
  };
  using ReplyHandler = AtspiDBusRequests::ReplyHandler;

  // kept (null: nothing kept between snapshots) outlives the fetcher. Change signals that come in
  // on the connection meanwhile go to kept.
  AtspiTreeFetcher(DBusConnection* connection, Naming naming,
                   std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds stallLimit,
                   AtspiKeptCaches* kept = nullptr, AtspiToolkit toolkit = {});
  const AtspiToolkit& toolkit() const { return toolkit_; }

  // What the application's own cache says, when it keeps one: kept from an earlier snapshot while
  // the application reported no change, else asked for. False when it did not answer in time.
  bool readCache(DesktopElementRef root);
  // Asks for the shape of the application and its windows alone (role, child count, children, and
  // what decides whether they are listed); readShape goes on from there.
  void readTop(DesktopElementRef root);
  // Asks, in full, for the element the application last reported as taking the keyboard focus
  // (AtspiKeptCaches::reportedFocus), on its own: the focus of a snapshot whose time runs out
  // before the shape reaches it. Nothing when no focus was reported.
  std::optional<DesktopElementRef> readReportedFocus(DesktopElementRef root);
  // Asks for the element's parents, one after the other, up to the application: `found` gets the
  // application's child the element lies under (its window). Not called when the chain breaks
  // (no parent, one in another process, or deeper than any tree a snapshot walks).
  void readWindowOf(DesktopElementRef root, DesktopElementRef e, std::function<void(DesktopElementRef window)> found);
  // Asks for the shape under root, to the snapshot rules' depth and collection rows: role and child count,
  // then children and what decides whether an element is listed.
  void readShape(DesktopElementRef root);
  // Asks for everything a listed element shows.
  void readDetails(DesktopElementRef e);
  // Asks for the states unless they were read or asked for before (then false, and `then` is not
  // called); `then` runs when the reply is in.
  bool askStates(DesktopElementRef e, ReplyHandler then = {});
  // Waits for every pending reply; false when the deadline passed or nothing came for the stall limit.
  bool pump() { return requests_.pump(); }
  // True once a pump ended because nothing came back.
  bool stalled() const { return requests_.stalled(); }
  std::chrono::steady_clock::time_point deadline() const { return requests_.deadline(); }
  void setDeadline(std::chrono::steady_clock::time_point deadline) { requests_.setDeadline(deadline); }
  std::chrono::milliseconds stallLimit() const { return requests_.stallLimit(); }
  void setStallLimit(std::chrono::milliseconds limit) { requests_.setStallLimit(limit); }

  Element& element(DesktopElementRef e) { return data_[e]; }
  // Null for an element the fetch never met.
  const Element* find(DesktopElementRef e) const {
    auto it = data_.find(e);
    return it == data_.end() ? nullptr : &it->second;
  }

 private:
  void call(DesktopElementRef element, const char* interface, const char* method, const ReplyHandler& onReply,
            const std::function<void(DBusMessageIter*)>& append = {}, const char* objectPath = nullptr);
  void getProperty(DesktopElementRef element, const char* interface, const char* property, const ReplyHandler& onReply);
  void askParent(DesktopElementRef root, DesktopElementRef e, int level,
                 const std::function<void(DesktopElementRef window)>& found);
  // Counts the reply towards the element's current stage; the last one moves the element on.
  ReplyHandler step(DesktopElementRef element, ReplyHandler onReply);
  void advance(DesktopElementRef element);
  bool takeCachedChildren(DesktopElementRef element);
  // The shape: role and child count, then children and what decides whether the element is listed.
  void identify(DesktopElementRef element, int depth);
  void classify(DesktopElementRef element);
  void finish(DesktopElementRef element);
  // Single reads, each asked for at most once, as askStates.
  bool askName(DesktopElementRef e, ReplyHandler then = {});
  bool askInterfaces(DesktopElementRef e, ReplyHandler then = {});
  // Runs `then` once states, name and interfaces are in (at once when they were read before).
  void afterBasics(DesktopElementRef e, std::function<void()> then);
  // Whether what the element answers may be kept with the application's cache: the application
  // keeps one, and the element is neither made up on demand nor transient (either may be given
  // out afresh without a change signal).
  bool keepsAnswers(DesktopElementRef e);
  // Whether every kept answer holds: with a cache of the application's own. Qt keeps none, and
  // tells of neither a widget deleted nor a list scrolled: from Qt the children of every element
  // that has any are asked afresh, and so are the states of a collection's rows (whether they are
  // scrolled into view); the rest is kept.
  bool keepsShape() const { return !cache_->empty(); }
  // A child of a large collection (a list's row, a table's cell).
  bool isCollectionRow(DesktopElementRef e);
  void askChildCount(DesktopElementRef e);
  // The value: the text of text elements, the number of value elements (needs interfaces, states, name).
  void askValue(DesktopElementRef e);
  void readActions(DesktopElementRef e);

  Naming naming_;
  AtspiDBusRequests requests_;
  std::unordered_map<DesktopElementRef, Element> data_;
  AtspiKeptCaches* kept_;
  AtspiToolkit toolkit_;
  std::shared_ptr<AtspiApplicationCache> cache_ = std::make_shared<AtspiApplicationCache>();
  bool actionsInOneCall_ = false;
  // The shape is read down to this level; the elements there keep their children for later.
  int levelLimit_ = std::numeric_limits<int>::max();
  std::vector<DesktopElementRef> deferred_;
};

}  // namespace kestrin
