#pragma once
// The six "kestrin" tools the coordinator offers when the application hands it none: the one
// place that connects the coordinator to the tools layer's suites.

#include "core/CompanionAgentTools.h"

namespace kestrin {

class KestrinMemoryStore;

// Specs in the agent's order (foreground_app; desktop_snapshot, desktop_action, set_text,
// screenshot; memory_write), each handled by its suite.
CompanionAgentTools::Handlers standardCompanionAgentTools(KestrinMemoryStore* memoryStore);

}  // namespace kestrin
