#pragma once
// An overlay manager with no windows: counts shows and hides.

#include "core/coordinator/OverlayWindowManaging.h"

namespace kestrin::test {

class FakeOverlayWindowManager final : public OverlayWindowManaging {
 public:
  int showCalls = 0;
  int hideCalls = 0;
  bool visible = false;

  void showOverlay(CompanionManager*) override {
    ++showCalls;
    visible = true;
  }
  void hideOverlay() override {
    ++hideCalls;
    visible = false;
  }
};

}  // namespace kestrin::test
