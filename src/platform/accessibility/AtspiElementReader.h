#pragma once
// Reads elements one libatspi call after the other, for the plain snapshot path and for the focus
// search. What it read is remembered, so sorting and the walk never ask an application twice.
// Once a call times out the application counts as frozen and nothing more is asked of it.

#include <atspi/atspi.h>

#include <chrono>
#include <optional>
#include <unordered_map>

#include "platform/accessibility/AtspiElementTable.h"
#include "platform/accessibility/AtspiToolkit.h"
#include "platform/accessibility/DesktopTreeReader.h"

namespace kestrin {

class AtspiElementReader final : public DesktopTreeReader {
 public:
  // elements outlives the reader; the focus search stops after focusSearchLimit elements.
  AtspiElementReader(AtspiElementTable& elements, std::chrono::steady_clock::time_point deadline, int focusSearchLimit);
  ~AtspiElementReader() override;
  AtspiElementReader(const AtspiElementReader&) = delete;
  AtspiElementReader& operator=(const AtspiElementReader&) = delete;

  bool expired() const { return frozen_ || std::chrono::steady_clock::now() >= deadline_; }
  // The application's toolkit: what its states and names mean (by default, as most toolkits).
  void setToolkit(AtspiToolkit toolkit) { toolkit_ = toolkit; }

  std::optional<QString> role(DesktopElementRef ref) override;
  DesktopUINode readNode(DesktopElementRef ref, const QString& axRole) override;
  int childCount(DesktopElementRef ref) override;
  std::vector<DesktopElementRef> children(DesktopElementRef ref, int limit) override;
  bool isShown(DesktopElementRef ref) override;
  bool makesChildrenOnDemand(DesktopElementRef ref) override;
  bool hasKeyboardFocus(DesktopElementRef ref) override;
  std::optional<DesktopElementRef> findFocusedElement(DesktopElementRef root) override;

 private:
  struct Cached {
    std::optional<int> atspiRole;
    bool roleRead = false;
    std::optional<QString> axRole;
    std::optional<DesktopElementRef> parent;
    AtspiStateSet* states = nullptr;
    bool statesRead = false;
  };

  std::optional<DesktopElementRef> search(DesktopElementRef ref, int depth, int& budget);
  Cached& cache(DesktopElementRef ref) { return cache_[ref]; }
  // True when there was an error; a time-out marks the application as frozen.
  bool check(GError*& error);
  std::optional<int> atspiRole(DesktopElementRef ref);
  // The role of the element's parent (read once), nullopt when it has none or it cannot be read.
  std::optional<int> parentAtspiRole(DesktopElementRef ref);
  AtspiStateSet* stateSet(DesktopElementRef ref);
  // Whether a label within AtspiToolkit::kLabelDepth levels below shows this text (AtspiToolkit::label).
  bool labelBelowShows(DesktopElementRef ref, const QString& text, int depth);
  bool hasState(DesktopElementRef ref, AtspiStateType state);

  AtspiElementTable& elements_;
  std::chrono::steady_clock::time_point deadline_;
  int focusSearchLimit_;
  bool frozen_ = false;
  AtspiToolkit toolkit_;
  std::unordered_map<DesktopElementRef, Cached> cache_;
};

}  // namespace kestrin
