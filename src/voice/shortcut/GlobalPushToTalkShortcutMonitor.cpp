/*
 * Turns the keyboard watcher's modifier-mask changes into press and release signals for the
 * command and dictation shortcuts. Each mask goes through
 * ZindoPushToTalkShortcut::taggedShortcutTransitions together with the two per-shortcut flags.
 * apply() then stores each result, refreshes the combined flag and emits the signal. A press arms
 * a precise repeating timer, and each tick asks the watcher for the modifiers really held. For any
 * flagged shortcut whose chord is gone it emits a release, covering key-ups that never arrived.
 * stop() clears the flags silently, halts the timer and stops the watcher.
 */
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"

#include <string>

#include "platform/display/KeyboardModifierWatching.h"
#include "support/ConsoleLine.h"
#include "support/KestrinLogging.h"

namespace kestrin {

using Shortcut = ZindoPushToTalkShortcut;

GlobalPushToTalkShortcutMonitor::GlobalPushToTalkShortcutMonitor(KeyboardModifierWatching& keyboard, QObject* parent)
    : GlobalPushToTalkShortcutMonitoring(parent), keyboard_(keyboard) {
  // The interval is set once here. startReleaseWatchdog restarts the timer, so every press gets a
  // full 250 ms before the first check.
  releaseWatchdogTimer_.setInterval(kReleaseWatchdogIntervalMs);
  releaseWatchdogTimer_.setTimerType(Qt::PreciseTimer);
  connect(&releaseWatchdogTimer_, &QTimer::timeout, this,
          &GlobalPushToTalkShortcutMonitor::synthesizeReleaseIfShortcutNoLongerHeld);
}

// Stops the watcher, whose callback captures this, and the timer before the monitor goes.
GlobalPushToTalkShortcutMonitor::~GlobalPushToTalkShortcutMonitor() { stop(); }

bool GlobalPushToTalkShortcutMonitor::isListening() const { return keyboard_.isRunning(); }

void GlobalPushToTalkShortcutMonitor::start() {
  // A second start() while running returns here, so the callback registered earlier stays in
  // place.
  if (keyboard_.isRunning()) return;
  std::string whyNot;
  const bool started =
      keyboard_.start([this](std::uint64_t modifiers) { handleModifierChange(modifiers); }, &whyNot);
  if (!started) ConsoleLine::print("⚠️ Global push-to-talk: " + whyNot);
}

void GlobalPushToTalkShortcutMonitor::stop() {
  // The flags are cleared without emitting releases. A listener that saw a press gets no matching
  // release from stop().
  isCommandShortcutPressed_ = false;
  isDictationShortcutPressed_ = false;
  isShortcutCurrentlyPressed_ = false;
  stopReleaseWatchdog();
  keyboard_.stop();
}

void GlobalPushToTalkShortcutMonitor::handleModifierChange(std::uint64_t modifiers) {
  // The event type is always flagsChanged and the key code 0, because the watcher reports only
  // full modifier masks. The stored flags are passed in so that only changes against them come
  // back.
  const auto transitions = Shortcut::taggedShortcutTransitions(Shortcut::ShortcutEventType::flagsChanged, 0, modifiers,
                                                               isCommandShortcutPressed_, isDictationShortcutPressed_);
  for (const auto& tagged : transitions) {
    // Under a locker the keys are the locker's: a press there starts nothing, and the chord
    // counts as pressed only at a later change once the screen is unlocked.
    if (tagged.transition == Shortcut::ShortcutTransition::pressed && keyboard_.isScreenLocked()) {
      qCDebug(kestrinVoiceLog).noquote() << QString::fromStdString(std::string("shortcut: ") +
                                                                   std::string(Shortcut::name(tagged.kind)) +
                                                                   " press ignored while the screen is locked");
      // Only presses are filtered. A shortcut pressed before the screen locked still gets its
      // release reported while locked, since the flag it clears was set.
      continue;
    }
    apply(tagged.kind, tagged.transition);
  }
}

void GlobalPushToTalkShortcutMonitor::apply(Shortcut::ShortcutKind kind, Shortcut::ShortcutTransition transition) {
  if (transition == Shortcut::ShortcutTransition::none) return;
  // The reference picks the flag for this kind, so one path updates either shortcut.
  bool& flag = kind == Shortcut::ShortcutKind::command ? isCommandShortcutPressed_ : isDictationShortcutPressed_;
  flag = transition == Shortcut::ShortcutTransition::pressed;
  refreshCombinedPressedState();
  emit taggedShortcutTransition({kind, transition});
  // Every press restarts the watchdog. A release stops it only when neither shortcut is still
  // flagged; releasing one while the other stays flagged keeps the ticks coming.
  if (transition == Shortcut::ShortcutTransition::pressed) {
    startReleaseWatchdog();
  } else if (!isShortcutCurrentlyPressed_) {
    stopReleaseWatchdog();
  }
}

void GlobalPushToTalkShortcutMonitor::refreshCombinedPressedState() {
  isShortcutCurrentlyPressed_ = isCommandShortcutPressed_ || isDictationShortcutPressed_;
}

void GlobalPushToTalkShortcutMonitor::startReleaseWatchdog() {
  releaseWatchdogTimer_.stop();
  releaseWatchdogTimer_.start();
}

void GlobalPushToTalkShortcutMonitor::stopReleaseWatchdog() { releaseWatchdogTimer_.stop(); }

void GlobalPushToTalkShortcutMonitor::synthesizeReleaseIfShortcutNoLongerHeld() {
  // A tick after both flags were already cleared, for example by a real release just before, only
  // stops the timer.
  if (!isShortcutCurrentlyPressed_) {
    stopReleaseWatchdog();
    return;
  }
  // The server could not be asked: nothing is known to be released; the next tick asks again.
  const auto held = keyboard_.currentModifiers();
  if (!held) return;
  bool synthesized = false;
  // Each flagged chord is checked on its own against the real mask. A chord counts as held while
  // all its bits are set, whatever other modifiers are down.
  if (isCommandShortcutPressed_ && !Shortcut::isShortcutStillHeld(*held, Shortcut::ShortcutOption::controlOption)) {
    ConsoleLine::print("⚠️ Global push-to-talk: synthesizing missed command release (event tap dropped the key-up)");
    isCommandShortcutPressed_ = false;
    synthesized = true;
    // The synthesized release goes out through the same signal as a real one, so listeners handle
    // both alike.
    emit taggedShortcutTransition({Shortcut::ShortcutKind::command, Shortcut::ShortcutTransition::released});
  }
  if (isDictationShortcutPressed_ && !Shortcut::isShortcutStillHeld(*held, Shortcut::ShortcutOption::controlShift)) {
    ConsoleLine::print("⚠️ Global push-to-talk: synthesizing missed dictation release (event tap dropped the key-up)");
    isDictationShortcutPressed_ = false;
    synthesized = true;
    emit taggedShortcutTransition({Shortcut::ShortcutKind::dictation, Shortcut::ShortcutTransition::released});
  }
  // When every flagged chord is still held nothing changed, and the timer keeps ticking.
  if (!synthesized) return;
  refreshCombinedPressedState();
  if (!isShortcutCurrentlyPressed_) stopReleaseWatchdog();
}

}  // namespace kestrin
