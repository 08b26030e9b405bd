#pragma once
// Keeps the companion's four permission flags current: reads them at start and on a fixed poll,
// on demand without ever doubling a read, and runs the test capture that grants Screen Content.

#include <QStringList>
#include <chrono>
#include <functional>
#include <stop_token>

#include "support/Clock.h"
#include "support/Spawn.h"
#include "support/Task.h"

namespace kestrin {

class DefaultsStore;
class PermissionChecking;

class CompanionPermissionMonitor {
 public:
  struct Options {
    // How often the permissions are read again while the monitor runs.
    std::chrono::milliseconds pollInterval{1500};
  };

  struct Flags {
    bool accessibility = false;
    bool screenRecording = false;
    bool microphone = false;
    bool screenContent = false;
    friend bool operator==(const Flags&, const Flags&) = default;
  };

  struct Hooks {
    // Every completed accessibility read, changed or not: the shortcut monitor follows it.
    std::function<void(bool granted)> accessibilityRead;
    // At least one flag changed.
    std::function<void()> changed;
  };

  // checker and defaults may be null (nothing is read / remembered); they and clock outlive this.
  CompanionPermissionMonitor(PermissionChecking* checker, DefaultsStore* defaults, Clock& clock, Options options,
                             Hooks hooks);
  ~CompanionPermissionMonitor();
  CompanionPermissionMonitor(const CompanionPermissionMonitor&) = delete;
  CompanionPermissionMonitor& operator=(const CompanionPermissionMonitor&) = delete;

  const Flags& flags() const { return flags_; }
  bool allGranted() const;
  // "Microphone", "Accessibility", "Screen Recording", "Screen Content": the ones not granted.
  QStringList missingNames() const;
  bool isRequestingScreenContent() const { return isRequestingScreenContent_; }

  // Reads now, prints the start line, then polls. A second start while running does nothing.
  void start();
  // Ends the poll, any read and any probe; their answers are dropped. The flags stay.
  void stop();
  // Reads the permissions again now; a read already under way is not doubled.
  void refresh();
  // Starts the user's test capture; a second call while one runs does nothing.
  void requestScreenContent();

 private:
  void printLine(const char* prefix) const;
  // Each takes its own stop token and touches nothing of the monitor once it fired.
  Task<void> poll(std::stop_token token);
  Task<void> read(std::stop_token token);
  Task<void> screenContentProbe(std::stop_token token);

  PermissionChecking* checker_;
  DefaultsStore* defaults_;
  Clock& clock_;
  Options options_;
  Hooks hooks_;

  Flags flags_;
  bool readInFlight_ = false;
  bool isRequestingScreenContent_ = false;
  SpawnHandle pollTask_;
  SpawnHandle refreshTask_;
  SpawnHandle screenContentTask_;
};

}  // namespace kestrin
