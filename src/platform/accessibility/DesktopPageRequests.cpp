#include "platform/accessibility/DesktopPageRequests.h"

#include "platform/system/RunningProcess.h"

namespace kestrin {

namespace {

// Requests this old are stale whatever the limit: their processes may be gone, their ids reused.
constexpr std::chrono::minutes kForgottenAfter{5};
// How far up a process's ancestry a request is looked for.
constexpr int kAncestorDepth = 8;

}  // namespace

DesktopPageRequests& DesktopPageRequests::shared() {
  static DesktopPageRequests requests;
  return requests;
}

void DesktopPageRequests::handedOver(pid_t pid, TimePoint at) {
  if (pid <= 0) return;
  std::lock_guard lock(mutex_);
  std::erase_if(handed_, [at](const auto& entry) { return entry.second + kForgottenAfter < at; });
  handed_[pid] = at;
}

std::optional<DesktopPageRequests::Request> DesktopPageRequests::pendingFor(pid_t pid) const {
  if (pid <= 0) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (handed_.empty()) return std::nullopt;
    if (auto it = handed_.find(pid); it != handed_.end()) return Request{pid, it->second};
  }
  // /proc is read without the lock.
  std::optional<pid_t> at = RunningProcess::parentPid(pid);
  for (int depth = 0; at && *at > 1 && depth < kAncestorDepth; ++depth) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = handed_.find(*at); it != handed_.end()) return Request{*at, it->second};
    }
    at = RunningProcess::parentPid(*at);
  }
  return std::nullopt;
}

void DesktopPageRequests::settle(const Request& request) {
  std::lock_guard lock(mutex_);
  if (auto it = handed_.find(request.pid); it != handed_.end() && it->second == request.handedAt) handed_.erase(it);
}

bool DesktopPageRequests::empty() const {
  std::lock_guard lock(mutex_);
  return handed_.empty();
}

}  // namespace kestrin
