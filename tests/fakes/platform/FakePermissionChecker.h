/*
 * Answers permission questions from fields the test sets and counts accessibility reads and screen
 * probes; with holdProbe set, each probe waits on a new one-shot gate until releaseProbe() opens
 * it.
 */
#pragma once
// Permission answers set by the test; counts how often each was read.

#include "support/OneShot.h"
#include "platform/permissions/PermissionChecking.h"

namespace kestrin::test {

class FakePermissionChecker final : public PermissionChecking {
 public:
  bool accessibility = false;
  bool screenRecording = false;
  bool microphone = false;
  ScreenContentProbeResult probe{true, 320, 240, {}};
  int accessibilityReads = 0;
  int probeCalls = 0;
  // While set, a probe waits for releaseProbe().
  bool holdProbe = false;
  OneShotSender<bool> probeGate;

  // Sends on the gate stored by the latest held probe, so only the most recent waiting probe is
  // released.
  void releaseProbe() { probeGate.send(true); }

  Task<bool> hasAccessibilityPermission(std::stop_token) override {
    ++accessibilityReads;
    co_return accessibility;
  }
  Task<bool> hasScreenRecordingPermission(std::stop_token) override { co_return screenRecording; }
  Task<bool> hasMicrophonePermission(std::stop_token) override { co_return microphone; }
  Task<ScreenContentProbeResult> captureScreenContentProbe(std::stop_token) override {
    ++probeCalls;
    if (holdProbe) {
      auto [gate, wait] = makeOneShot<bool>();
      probeGate = std::move(gate);
      // Waits without the stop token, so a held probe stays pending until released.
      co_await wait.wait();
    }
    co_return probe;
  }
};

}  // namespace kestrin::test
