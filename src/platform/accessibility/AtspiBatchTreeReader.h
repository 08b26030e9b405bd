#pragma once
// Reads an application's tree for a snapshot with every request in flight at once (through
// AtspiTreeFetcher), and answers the walk from what was read.
//
// The application and its windows are read in full first, before anything that may take long, so
// that a snapshot whose time runs out still lists them. Then the tree's shape is read (roles, child
// counts, children, and what decides whether an element is listed); a trial walk over that tells
// which elements the snapshot will list, and only those are then read in full. Elements beyond the
// listing only count towards the omitted total, which needs no more than their shape. States of
// unlisted elements are read only when the keyboard focus could lie among them. When time runs
// out, the walk lists what was read and counts the rest as rows not shown.

#include <dbus/dbus.h>

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility/AtspiTreeFetcher.h"
#include "platform/accessibility/DesktopTreeReader.h"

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
    // Reads one at a time what the rounds never met: the focus that search found beyond them.
    DesktopTreeReader* elsewhere = nullptr;
    // Application caches kept between snapshots (null: none).
    AtspiKeptCaches* kept = nullptr;
    // The application's toolkit: what its states and names mean.
    AtspiToolkit toolkit;
  };

  AtspiBatchTreeReader(DBusConnection* connection, Hooks hooks,
                       std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds stallLimit);

  // Fetches everything the walk will take under root, to the snapshot rules' depth and collection rows.
  void prefetch(DesktopElementRef root);
  // The walk reads nothing itself: everything was fetched before it, so it never runs out of time.
  bool expired() const { return false; }

  std::optional<QString> role(DesktopElementRef element) override;
  DesktopUINode readNode(DesktopElementRef element, const QString& role) override;
  int childCount(DesktopElementRef element) override;
  std::vector<DesktopElementRef> children(DesktopElementRef element, int limit) override;
  bool isShown(DesktopElementRef element) override;
  bool makesChildrenOnDemand(DesktopElementRef element) override;
  bool hasKeyboardFocus(DesktopElementRef element) override;
  std::optional<DesktopElementRef> findFocusedElement(DesktopElementRef root) override;
  bool isRead(DesktopElementRef element) override;
  bool ranOutOfTime() override { return incomplete_; }

 private:
  // The window an element belongs to (0 outside any).
  DesktopElementRef windowOf(DesktopElementRef element) const;
  // The application's windows, as read with it: those active, and those not.
  std::pair<std::vector<DesktopElementRef>, std::vector<DesktopElementRef>> windowsByActivity(DesktopElementRef root) const;
  // Whether the element counts as the focus by where it lies: in an active window, or anywhere
  // while no window is active, or every window is. An element whose window is not known does not
  // count while some window is active and another is not.
  bool inActiveWindow(DesktopElementRef root, DesktopElementRef element) const;
  // The first element in walk order that holds the focus, once that is known; with a window
  // active, the first in an active window.
  void settleFocus(const std::vector<DesktopElementRef>& order);
  // Whether a label below the element, as far as the fetch read, shows this text (AtspiToolkit::label).
  bool labelBelowShows(DesktopElementRef element, const QString& text) const;

  std::function<std::optional<DesktopElementRef>(DesktopElementRef root)> searchFocused_;
  DesktopTreeReader* elsewhere_;
  AtspiTreeFetcher fetcher_;
  bool incomplete_ = false;
  // The element the application last reported as taking the focus, read with its windows.
  std::optional<DesktopElementRef> reportedFocus_;
  // The window it lies in, when that was asked for (some window is active and another not) and found.
  std::optional<DesktopElementRef> reportedWindow_;
  // During the trial walk: elements in the order the walk meets them, and no focus search.
  bool trial_ = false;
  std::vector<DesktopElementRef> visited_;
};

}  // namespace kestrin
