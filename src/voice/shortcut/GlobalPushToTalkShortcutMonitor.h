#pragma once
// The two global hold-to-talk shortcuts over the session's modifier changes: keeps which shortcut
// is held, signals each press and release, and sends a release itself when the keys went up
// unseen (checked every 0.25 s while a shortcut is held). Presses while a locker covers the screen
// are ignored. Main thread only.

#include <QTimer>
#include <cstdint>

#include "voice/shortcut/GlobalPushToTalkShortcutMonitoring.h"

namespace kestrin {

class KeyboardModifierWatching;

class GlobalPushToTalkShortcutMonitor final : public GlobalPushToTalkShortcutMonitoring {
  Q_OBJECT

 public:
  static constexpr int kReleaseWatchdogIntervalMs = 250;

  // The watcher must outlive the monitor.
  explicit GlobalPushToTalkShortcutMonitor(KeyboardModifierWatching& keyboard, QObject* parent = nullptr);
  ~GlobalPushToTalkShortcutMonitor() override;

  // Prints why when the watcher cannot start, and stays stopped; the next start() tries again.
  void start() override;
  void stop() override;

  bool isListening() const;

  // One change of the held modifiers (the full mask).
  void handleModifierChange(std::uint64_t modifiers);
  // The missed-release check: the watchdog's tick.
  void synthesizeReleaseIfShortcutNoLongerHeld();

 private:
  void apply(ZindoPushToTalkShortcut::ShortcutKind kind, ZindoPushToTalkShortcut::ShortcutTransition transition);
  void refreshCombinedPressedState();
  void startReleaseWatchdog();
  void stopReleaseWatchdog();

  KeyboardModifierWatching& keyboard_;
  QTimer releaseWatchdogTimer_;
  bool isCommandShortcutPressed_ = false;
  bool isDictationShortcutPressed_ = false;
  bool isShortcutCurrentlyPressed_ = false;
};

}  // namespace kestrin
