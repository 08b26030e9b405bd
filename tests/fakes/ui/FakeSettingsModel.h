#pragma once
// The companion as the settings content and the permission rows see it, set by hand; counts the
// operations called on it.

#include "ui/windows/KestrinSettingsModel.h"

namespace kestrin::test {

class FakeSettingsModel final : public KestrinSettingsModel {
 public:
  bool microphone = false;
  bool accessibility = false;
  bool screenRecording = false;
  bool screenContent = false;
  int screenContentRequests = 0;
  int refreshes = 0;
  int memoryReveals = 0;
  int memoryClears = 0;

  bool hasMicrophonePermission() const override { return microphone; }
  bool hasAccessibilityPermission() const override { return accessibility; }
  bool hasScreenRecordingPermission() const override { return screenRecording; }
  bool hasScreenContentPermission() const override { return screenContent; }
  void requestScreenContentPermission() override { ++screenContentRequests; }
  void refreshPermissions() override { ++refreshes; }
  void revealMemoryInFinder() override { ++memoryReveals; }
  void clearMemory() override { ++memoryClears; }

  void setAll(bool mic, bool ax, bool screen, bool content) {
    microphone = mic;
    accessibility = ax;
    screenRecording = screen;
    screenContent = content;
    emit permissionsChanged();
  }
};

}  // namespace kestrin::test
