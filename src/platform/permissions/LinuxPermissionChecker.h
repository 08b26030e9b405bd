#pragma once
// The permission checks on a Linux desktop. Accessibility: the session's accessibility bus
// answers and its IsEnabled switch is on (switched on when it is off, which is what makes
// toolkits publish their trees). Screen Recording: the X display can be read. Microphone: the
// sound server lists at least one input that is not a monitor of an output (read from a device
// list that follows the server, also when it restarts; an empty list has the server asked again
// at once, so a server that has just come back counts). Screen Content: a small test capture of
// the first screen.

#include <QByteArray>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/permissions/PermissionChecking.h"
#include "support/Clock.h"

namespace kestrin {

class AudioInputDeviceEnumerating;

class LinuxPermissionChecker final : public PermissionChecking {
 public:
  struct Timeouts {
    // The bus launcher is a local service that answers in milliseconds; a second means it hangs.
    std::chrono::milliseconds accessibilityBus{1000};
    // A local X server answers a one-pixel read at once; two seconds covers a loaded machine.
    std::chrono::milliseconds display{2000};
    // A local sound server that is there is connected to and lists its inputs in milliseconds.
    std::chrono::milliseconds soundServer{2000};
  };

  // What the display checks have cost so far.
  struct Diagnostics {
    int displayConnectionsOpened = 0;  // failed attempts included
    int workerThreadsStarted = 0;
  };

  // clock must outlive the checker. These read the microphones from a device list of their own.
  explicit LinuxPermissionChecker(Clock& clock = Clock::system());
  LinuxPermissionChecker(Clock& clock, Timeouts timeouts);
  // Reads the microphones from `microphones`, which must outlive the checker.
  explicit LinuxPermissionChecker(AudioInputDeviceEnumerating& microphones, Clock& clock = Clock::system());
  // Stops the display worker; a display check still waiting answers no.
  ~LinuxPermissionChecker() override;
  LinuxPermissionChecker(const LinuxPermissionChecker&) = delete;
  LinuxPermissionChecker& operator=(const LinuxPermissionChecker&) = delete;

  Task<bool> hasAccessibilityPermission(std::stop_token token) override;
  Task<bool> hasScreenRecordingPermission(std::stop_token token) override;
  Task<bool> hasMicrophonePermission(std::stop_token token) override;
  Task<ScreenContentProbeResult> captureScreenContentProbe(std::stop_token token) override;

  Diagnostics diagnostics() const;

 private:
  // The display checks' worker and what they need of the checker after a wait; shared with the
  // checks under way, so one still waiting when the checker goes finds it there, stopped.
  struct DisplayReads;

  // The display checks. They hold reads, never the checker, across their waits.
  // Reads the top-left width x height pixels of display on the worker; nothing when the answer
  // outlasts the time-out or the wait is stopped.
  static Task<std::optional<ScreenContentProbeResult>> readDisplay(std::shared_ptr<DisplayReads> reads,
                                                                   QByteArray display, int width, int height,
                                                                   std::stop_token token);
  // Whether one pixel can be read.
  static Task<bool> screenReadable(std::shared_ptr<DisplayReads> reads, QByteArray display, std::stop_token token);
  // The user's test capture of the first screen.
  static Task<ScreenContentProbeResult> screenContentProbe(std::shared_ptr<DisplayReads> reads, QByteArray display,
                                                           std::stop_token token);
  // Whether microphones lists an input once it has asked the server afresh; no after the sound
  // server's time-out. Touches microphones only before its wait.
  static Task<bool> microphoneListed(std::shared_ptr<DisplayReads> reads, AudioInputDeviceEnumerating* microphones,
                                     std::stop_token token);

  Timeouts timeouts_;
  std::shared_ptr<DisplayReads> display_;
  std::unique_ptr<AudioInputDeviceEnumerating> ownMicrophones_;
  AudioInputDeviceEnumerating* microphones_ = nullptr;
};

}  // namespace kestrin
