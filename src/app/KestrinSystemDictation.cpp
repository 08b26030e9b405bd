/*
 * Builds the system dictation controller for one coordinator from the services passed in. The
 * private class owns every collaborator given to the controller: listener, formatter, paste
 * inserter, replacer and selection editor. It hands the controller closures that reach the
 * clipboard, the two settings switches, the coordinator and the frontmost-app tracker. Press and
 * release events go straight through to the controller. The factory builds nothing without a
 * recorder, a clipboard and an accessibility service.
 */
#include "app/KestrinSystemDictation.h"

#include "core/coordinator/CompanionManager.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/clipboard/ClipboardAccessing.h"
#include "platform/display/X11ActiveWindow.h"
#include "platform/display/X11KeyStroke.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/Spawn.h"
#include "voice/dictation/AXDictationSelectionEditor.h"
#include "voice/dictation/AXDictationTextReplacer.h"
#include "voice/dictation/DictationFrontmostApp.h"
#include "voice/dictation/DictationPasteInserter.h"
#include "voice/dictation/DictationPasteboardSwap.h"
#include "voice/dictation/SystemDictationController.h"
#include "voice/dictation/SystemDictationListening.h"

namespace kestrin {

namespace {

// Writes the text as a single plain-text item. A write id of zero counts as failure, so the result
// is true only for a nonzero id.
Task<bool> putOnClipboard(ClipboardAccessing* clipboard, QString text) {
  std::vector<ClipboardItem> items;
  items.push_back(plainTextClipboardItem(text));
  const std::uint64_t write = co_await clipboard->write(std::move(items));
  co_return write != 0;
}

// The controller with everything it runs on; the collaborators are declared before the
// controller, so they outlive it.
class KestrinSystemDictation final : public SystemDictationControlling {
 public:
  // The initialisers depend on declaration order. clock_ is first and is then given to inserter_,
  // replacer_ and selectionEditor_. inserter_ gets pointers to windows_ and keys_, which are
  // declared before it and already built.
  KestrinSystemDictation(CompanionManager& manager, const KestrinSystemDictationServices& s)
      : clock_(s.clock ? *s.clock : Clock::system()),
        listener_(*s.recorder),
        formatter_([&manager] { return manager.codexAppServerWorkingDirectory(); },
                   s.makeFormatterExecutor ? s.makeFormatterExecutor
                                           : DictationTextFormatter::defaultExecutorFactory(s.defaults)),
        inserter_(*s.clipboard, DictationPasteInserter::activateWindowOf(&windows_),
                  DictationPasteInserter::typePasteChord(&keys_,
                                                         [this](std::optional<qint64> pid) { return isTerminal(pid); }),
                  DictationPasteInserter::focusedElementLooksPasteable(s.accessibility.get()), clock_,
                  DictationPasteInserter::Delays{}, DictationPasteInserter::focusedFieldIsPassword(s.accessibility.get())),
        replacer_(s.accessibility, clock_),
        selectionEditor_(s.accessibility, clock_) {
    // Plain pointers are copied out for the closures, so none of them refers to s, which is only
    // borrowed for the constructor.
    ClipboardAccessing* clipboard = s.clipboard;
    DefaultsStore* defaults = s.defaults;
    CompanionManager* coordinator = &manager;
    SystemDictationController::Closures c;
    c.swapClipboard = [clipboard](QString raw, QString cleaned, std::stop_token token) {
      return DictationPasteboardSwap::swapIfStillRaw(std::move(raw), std::move(cleaned), clipboard, std::move(token));
    };
    c.copyToClipboard = [clipboard](QString text) { return putOnClipboard(clipboard, std::move(text)); };
    // With no defaults store the feature is on; otherwise it is on unless its "disabled" key reads
    // true. editModeEnabled follows the same rule.
    c.rawInsertFirstEnabled = [defaults] {
      return !(defaults && defaults->read(SettingsKeys::dictationRawInsertFirstDisabled));
    };
    c.editModeEnabled = [defaults] {
      return !(defaults && defaults->read(SettingsKeys::dictationEditModeDisabled));
    };
    c.presentHUD = [coordinator](const QString& text) { coordinator->presentSystemDictationHUD(text); };
    c.trackAnalytics = [coordinator](const SystemDictationAnalyticsEvent& e) { coordinator->trackSystemDictation(e); };
    c.showOverlay = [coordinator] { coordinator->beginSystemDictationListening(); };
    c.hideOverlay = [coordinator] { coordinator->beginSystemDictationProcessing(); };
    c.markSessionFinished = [coordinator] { coordinator->endSystemDictationRunStatus(); };
    c.canStartSession = [coordinator] { return coordinator->canStartSystemDictationSession(); };
    // These closures reach this object's frontmost_ tracker. They stay valid because controller_
    // is the last member declared and is therefore destroyed first.
    c.frontmostProcessID = [this] { return frontmost_.processID(); };
    c.frontmostAppContext = [this] { return frontmost_.context(); };
    controller_ = std::make_unique<SystemDictationController>(listener_, formatter_, inserter_, replacer_,
                                                              selectionEditor_, std::move(c), clock_);
  }

  void handlePressed() override { controller_->handlePressed(); }
  void handleReleased() override { controller_->handleReleased(); }

 private:
  // Terminals take a paste with Control+Shift+V.
  bool isTerminal(std::optional<qint64> pid) {
    // With a process id, the check uses that process's context; without one, it uses whichever app
    // is frontmost at the time of the call.
    const std::optional<DictationAppContext> context = pid ? frontmost_.contextOf(*pid) : frontmost_.context();
    return context && context->isTerminal();
  }

  Clock& clock_;
  DictationFrontmostApp frontmost_;
  X11ActiveWindow windows_;
  X11KeyStroke keys_;
  ZindoDictationManagerSystemDictationListeningAdapter listener_;
  DictationTextFormatter formatter_;
  DictationPasteInserter inserter_;
  AXDictationTextReplacer replacer_;
  AXDictationSelectionEditor selectionEditor_;
  std::unique_ptr<SystemDictationController> controller_;
};

}  // namespace

std::unique_ptr<SystemDictationControlling> makeKestrinSystemDictationController(
    CompanionManager& manager, const KestrinSystemDictationServices& services) {
  // Returns null instead of a controller when any of the three required services is missing. The
  // clock and the defaults store may be absent.
  if (!services.recorder || !services.clipboard || !services.accessibility) return nullptr;
  return std::make_unique<KestrinSystemDictation>(manager, services);
}

std::function<std::unique_ptr<SystemDictationControlling>(CompanionManager&)> kestrinSystemDictationFactory(
    KestrinSystemDictationServices services) {
  // The services are copied into the closure, so each call builds a new controller from the same
  // pointers for whichever manager is passed.
  return [services = std::move(services)](CompanionManager& manager) {
    return makeKestrinSystemDictationController(manager, services);
  };
}

}  // namespace kestrin
