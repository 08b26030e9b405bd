#pragma once
// Which request currently owns the coordinator's run bookkeeping. A request that was superseded
// finishes without clearing anything the newer one set up.

#include <QUuid>
#include <optional>

namespace kestrin {

class CompanionResponseTaskTracker {
 public:
  const std::optional<QUuid>& currentTaskID() const { return current_; }

  // A new random identifier becomes the current one.
  QUuid begin();
  // True, and forgets it, only when id is the current identifier.
  bool finishIfCurrent(const QUuid& id);

 private:
  std::optional<QUuid> current_;
};

}  // namespace kestrin
