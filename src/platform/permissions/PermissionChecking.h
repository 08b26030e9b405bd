#pragma once
// The four permissions the companion needs, checked without prompting. Every check is awaited:
// some answers come over D-Bus or from the sound server, and the main thread never blocks on them.

#include <QString>
#include <stop_token>

#include "support/Task.h"

namespace kestrin {

// One test capture of the screen, started by the user to grant Screen Content.
struct ScreenContentProbeResult {
  bool captured = false;  // an image came back at all
  int width = 0;
  int height = 0;
  QString error;  // why nothing came back; empty when captured
  // Nothing came back because there is no screen to capture (no display set or reachable, or
  // a display without a screen), as opposed to a capture that failed.
  bool noDisplay = false;
};

class PermissionChecking {
 public:
  virtual ~PermissionChecking() = default;
  // The accessibility bus answers and accessibility is (or could be switched) on.
  virtual Task<bool> hasAccessibilityPermission(std::stop_token token) = 0;
  // The screen can be read.
  virtual Task<bool> hasScreenRecordingPermission(std::stop_token token) = 0;
  // At least one microphone is there to record from.
  virtual Task<bool> hasMicrophonePermission(std::stop_token token) = 0;
  // Captures one small image of the first screen.
  virtual Task<ScreenContentProbeResult> captureScreenContentProbe(std::stop_token token) = 0;
};

}  // namespace kestrin
