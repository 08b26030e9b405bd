#pragma once
// A dictation controller that only counts the shortcut's presses and releases.

#include "voice/dictation/SystemDictationControlling.h"

namespace kestrin::test {

class FakeSystemDictationController final : public SystemDictationControlling {
 public:
  int presses = 0;
  int releases = 0;
  void handlePressed() override { ++presses; }
  void handleReleased() override { ++releases; }
};

}  // namespace kestrin::test
