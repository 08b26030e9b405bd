#include "agent_client/turns/CodexAppServerSteerRequestTracker.h"

#include <iterator>

namespace kestrin {

void CodexAppServerSteerRequestTracker::insert(ConnectionToken connection, std::int64_t id, Kind kind) {
  ids_[{connection, id}] = kind;
}

std::optional<CodexAppServerSteerRequestTracker::Kind> CodexAppServerSteerRequestTracker::consume(
    ConnectionToken connection, std::int64_t id) {
  auto it = ids_.find({connection, id});
  if (it == ids_.end()) return std::nullopt;
  Kind kind = it->second;
  ids_.erase(it);
  return kind;
}

void CodexAppServerSteerRequestTracker::remove(ConnectionToken connection, std::int64_t id) {
  ids_.erase({connection, id});
}

void CodexAppServerSteerRequestTracker::keepOnly(ConnectionToken currentConnection) {
  for (auto it = ids_.begin(); it != ids_.end();) {
    it = it->first.first == currentConnection ? std::next(it) : ids_.erase(it);
  }
}

bool CodexAppServerSteerRequestTracker::contains(ConnectionToken connection, std::int64_t id) const {
  return ids_.contains({connection, id});
}

}  // namespace kestrin
