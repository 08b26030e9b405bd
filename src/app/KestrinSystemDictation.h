#pragma once
// System dictation as the application runs it: the dictation controller over the real recorder,
// the clean-up formatter on an agent child of its own, the paste inserter on the X11 clipboard
// with XTest keys, and the accessibility replacer and selection editor, reporting to the
// coordinator (toast, overlay, run status, analytics). The coordinator builds it on the first
// dictation transition through CompanionManager::Collaborators::makeSystemDictationController.

#include <functional>
#include <memory>

#include "voice/dictation/DictationTextFormatter.h"

namespace kestrin {

class AtspiAccessibilityService;
class ClipboardAccessing;
class Clock;
class CompanionManager;
class DefaultsStore;
class SystemDictationControlling;
class ZindoDictationManaging;

struct KestrinSystemDictationServices {
  // The same recorder the coordinator holds (a command hold and a dictation share it).
  ZindoDictationManaging* recorder = nullptr;
  // Started by the caller.
  std::shared_ptr<AtspiAccessibilityService> accessibility;
  ClipboardAccessing* clipboard = nullptr;
  Clock* clock = nullptr;             // none: the real clock
  DefaultsStore* defaults = nullptr;  // the two switches and the agent's location
  // Makes the formatter's agent executor. None: the formatter's own factory over defaults.
  DictationTextFormatter::ExecutorFactory makeFormatterExecutor;
};

// Builds the controller and everything it runs on for this coordinator. Every service in services
// outlives what is returned; the coordinator owns the result and outlives it too.
std::unique_ptr<SystemDictationControlling> makeKestrinSystemDictationController(
    CompanionManager& manager, const KestrinSystemDictationServices& services);

// The same as a value for CompanionManager::Collaborators::makeSystemDictationController.
std::function<std::unique_ptr<SystemDictationControlling>(CompanionManager&)> kestrinSystemDictationFactory(
    KestrinSystemDictationServices services);

}  // namespace kestrin
