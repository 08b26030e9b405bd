#pragma once
// The element references the main thread sees and what stands behind them on the worker: an
// element is its application's bus name and object path, and its libatspi object is made only
// when a call needs one. References live on while one of the last two snapshots handed them out.

#include <atspi/atspi.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/accessibility/DesktopTreeReader.h"

namespace kestrin {

class AtspiElementTable {
 public:
  struct Entry {
    std::string bus;
    std::string path;
    AtspiAccessible* obj;
    std::uint64_t generation;
  };

  AtspiElementTable() = default;
  AtspiElementTable(const AtspiElementTable&) = delete;
  AtspiElementTable& operator=(const AtspiElementTable&) = delete;

  // A new snapshot begins: what it hands out or meets again counts as its own.
  void beginSnapshot() { ++generation_; }
  // Drops references that neither of the last two snapshots handed out.
  void prune();
  // Drops every reference; before libatspi shuts down.
  void clear();

  DesktopElementRef refFor(const std::string& bus, const std::string& path);
  DesktopElementRef refFor(AtspiAccessible* obj);
  const Entry* entry(DesktopElementRef ref) const;
  // The libatspi object behind ref (owned by the table), or null for an unknown reference.
  AtspiAccessible* object(DesktopElementRef ref);

 private:
  std::unordered_map<std::string, DesktopElementRef> refs_;
  std::unordered_map<DesktopElementRef, Entry> entries_;
  DesktopElementRef nextRef_ = 1;
  std::uint64_t generation_ = 0;
};

}  // namespace kestrin
