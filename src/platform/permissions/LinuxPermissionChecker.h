#pragma once
// The permission checks on a Linux desktop. Accessibility: the session's accessibility bus
// answers and its IsEnabled switch is on (switched on when it is off, which is what makes
// toolkits publish their trees). Screen Recording: the X display can be read. Microphone: the
// sound server lists at least one input that is not a monitor of an output. Screen Content: a
// small test capture of the first screen.

#include <chrono>

#include "support/Clock.h"
#include "platform/permissions/PermissionChecking.h"

namespace kestrin {

class LinuxPermissionChecker final : public PermissionChecking {
 public:
  struct Timeouts {
    // The bus launcher is a local service that answers in milliseconds; a second means it hangs.
    std::chrono::milliseconds accessibilityBus{1000};
    // A local X server answers a one-pixel read at once; two seconds covers a loaded machine.
    std::chrono::milliseconds display{2000};
  };

  explicit LinuxPermissionChecker(Clock& clock = Clock::system());
  LinuxPermissionChecker(Clock& clock, Timeouts timeouts);

  Task<bool> hasAccessibilityPermission(std::stop_token token) override;
  Task<bool> hasScreenRecordingPermission(std::stop_token token) override;
  Task<bool> hasMicrophonePermission(std::stop_token token) override;
  Task<ScreenContentProbeResult> captureScreenContentProbe(std::stop_token token) override;

 private:
  Clock& clock_;
  Timeouts timeouts_;
};

}  // namespace kestrin
