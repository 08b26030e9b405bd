#pragma once
// What happened to the agent connection at a set-up or a drop; the coordinator logs its line.

#include <string>

namespace kestrin {

enum class CodexAppServerSessionLifecycleEvent { started, reused, reset };

// "session started", "session reused" or "session reset".
inline std::string logLine(CodexAppServerSessionLifecycleEvent event) {
  switch (event) {
    case CodexAppServerSessionLifecycleEvent::started: return "session started";
    case CodexAppServerSessionLifecycleEvent::reused: return "session reused";
    case CodexAppServerSessionLifecycleEvent::reset: return "session reset";
  }
  return "session";
}

}  // namespace kestrin
