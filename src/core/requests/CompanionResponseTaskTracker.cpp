/*
 * Gives each request a fresh random identifier, and clears it only when that same request
 * finishes.
 */
#include "core/requests/CompanionResponseTaskTracker.h"

namespace kestrin {

QUuid CompanionResponseTaskTracker::begin() {
  current_ = QUuid::createUuid();
  return *current_;
}

bool CompanionResponseTaskTracker::finishIfCurrent(const QUuid& id) {
  if (!current_ || *current_ != id) return false;
  current_.reset();
  return true;
}

}  // namespace kestrin
