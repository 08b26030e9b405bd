/*
 * Routes tagged shortcut transitions. Command transitions drive a push-to-talk recording on the
 * recorder, and dictation transitions go to a system dictation controller that is built on first
 * use. A press spawns the recorder's start as a cancellable task held in pendingStartTask_. A
 * release cancels that wait and then asks the recorder to stop.
 */
#include "core/coordinator/CompanionShortcutIntake.h"

#include "voice/dictation/SystemDictationControlling.h"
#include "voice/recorder/ZindoDictationManaging.h"

namespace kestrin {

using Transition = ZindoPushToTalkShortcut::ShortcutTransition;

CompanionShortcutIntake::CompanionShortcutIntake(ZindoDictationManaging* recorder, Hooks hooks)
    : recorder_(recorder), hooks_(std::move(hooks)) {}

CompanionShortcutIntake::~CompanionShortcutIntake() { pendingStartTask_.cancel(); }

void CompanionShortcutIntake::handle(ZindoPushToTalkShortcut::TaggedShortcutTransition transition) {
  if (transition.kind == ZindoPushToTalkShortcut::ShortcutKind::command) {
    handleCommand(transition.transition);
  } else {
    handleDictation(transition.transition);
  }
}

void CompanionShortcutIntake::handleCommand(Transition transition) {
  switch (transition) {
    case Transition::none:
      return;
    case Transition::pressed: {
      // A press while another dictation runs is dropped entirely: no hook fires, and any earlier
      // pending start is kept.
      if (recorder_ && recorder_->isDictationInProgress()) return;
      if (hooks_.holdStarted) hooks_.holdStarted();
      // Any earlier start wait is cancelled first, so only one is ever live.
      pendingStartTask_.cancel();
      if (!recorder_) return;
      std::stop_source source;
      // The first argument is an empty string and the second a do-nothing callback; only the final
      // transcript reaches the hook.
      pendingStartTask_ = spawn(recorder_->startPushToTalkFromKeyboardShortcut(
                                    QString(), [](const QString&) {}, hooks_.transcript, source.get_token()),
                                source);
      return;
    }
    case Transition::released:
      // Fires even when the matching press was dropped or no recorder exists.
      if (hooks_.holdReleased) hooks_.holdReleased();
      pendingStartTask_.cancel();
      pendingStartTask_ = {};
      if (recorder_) recorder_->stopPushToTalkFromKeyboardShortcut();
      return;
  }
}

void CompanionShortcutIntake::handleDictation(Transition transition) {
  // The factory is asked again on each transition until it returns a non-null controller.
  if (!dictationController_ && hooks_.makeDictationController) dictationController_ = hooks_.makeDictationController();
  if (!dictationController_) return;
  if (transition == Transition::pressed) dictationController_->handlePressed();
  if (transition == Transition::released) dictationController_->handleReleased();
}

}  // namespace kestrin
