#pragma once
// The six tools of our namespace as the coordinator offers them: the tools layer's suites, with
// the two pieces that act on the desktop (app activation behind foreground_app, the desktop
// executor with its cursor orb) handed in by whoever builds the real services.

#include <functional>
#include <memory>

#include "agent_tools/tools/CodexAppServerDesktopForegroundEnvironment.h"
#include "core/requests/CompanionAgentTools.h"

namespace kestrin {

class KestrinMemoryStore;

struct CompanionDesktopToolServices {
  // foreground_app acts through it; none: its calls are answered as unsupported.
  std::optional<CodexAppServerDesktopForegroundEnvironment> foregroundEnvironment;
  // Kept alive as long as the tools: what foregroundEnvironment acts through.
  std::shared_ptr<void> foregroundOwner;
  // Makes the desktop executor (with its orb) on the first desktop call; none: those calls are
  // answered as unsupported.
  std::function<std::shared_ptr<DesktopActionExecuting>()> makeDesktopExecutor;
};

// Specs in the agent's order (foreground_app; desktop_snapshot, desktop_action, set_text,
// screenshot; memory_write), each handled by its suite. Space switches default to 8.
CompanionAgentTools::Handlers standardCompanionAgentTools(KestrinMemoryStore* memoryStore,
                                                          CompanionDesktopToolServices services = {});

}  // namespace kestrin
