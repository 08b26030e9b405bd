#pragma once
// Reads an application's tree into a snapshot tree under the same rules and budgets the
// serializer applies, so the Nth listed element of the walk is the element the text calls eN.

#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "platform/accessibility/DesktopTreeReader.h"
#include "platform/accessibility/DesktopTreeWalk.h"
#include "platform/accessibility/DesktopUINode.h"

namespace kestrin {

class DesktopTreeWalker {
 public:
  // expired() is asked before every element read; once it says yes the walk reads nothing more.
  DesktopTreeWalker(DesktopTreeReader& reader, std::function<bool()> expired);

  DesktopTreeWalk walk(DesktopElementRef root);

 private:
  // Where an element sits: its depth in listed levels, whether it is inside a menu or a menu bar,
  // and whether the window it belongs to is the active one (nullopt outside any window).
  struct Place {
    int depth = 0;
    int level = 0;  // every level of the tree, with a line or without
    bool inMenu = false;
    bool inMenuBar = false;
    bool inPage = false;  // inside a web document
    std::optional<bool> windowActive;
  };
  // What became of an element: a node, dropped by a budget (counted as one more row of its
  // parent), or left out without a trace (hidden, or met twice in a broken tree).
  enum class Outcome { node, dropped, skipped };

  Outcome walkElement(DesktopElementRef element, Place place, std::vector<DesktopElementRef>& accepted,
                      DesktopUINode& out);
  // A web document, or the frame a browser shows one in.
  static bool holdsPage(const DesktopUINode& node);
  bool expired();

  DesktopTreeReader& reader_;
  std::function<bool()> expired_;
  int menuCount_ = 0;
  bool deadlineReached_ = false;
  // The first focused element met in an active window, and anywhere.
  std::optional<DesktopElementRef> focusedInActiveWindow_;
  std::optional<DesktopElementRef> focusedAnywhere_;
  bool sawActiveWindow_ = false;
  // Elements on the way from the root to the one being walked.
  std::vector<DesktopElementRef> path_;
  // The item titles of each menu bar listed so far: a second menu bar with the same items is a
  // copy of one already shown (LibreOffice has two, both showing).
  std::vector<QStringList> menuBars_;
  std::vector<DesktopElementRef> emptyPages_;
};

}  // namespace kestrin
