#pragma once
// Pointer motion the test makes: move() calls the handler while the watcher runs. Counts the
// starts and stops; failStart makes start refuse.

#include "platform/display/PointerMotionWatching.h"

namespace kestrin::test {

class FakePointerMotionWatcher final : public PointerMotionWatching {
 public:
  bool failStart = false;
  int starts = 0;
  int stops = 0;

  bool start(MotionHandler onMotion, std::string* whyNot) override {
    if (failStart) {
      if (whyNot) *whyNot = "no pointer motion here";
      return false;
    }
    if (!running_) ++starts;
    running_ = true;
    onMotion_ = std::move(onMotion);
    return true;
  }
  void stop() override {
    if (running_) ++stops;
    running_ = false;
    onMotion_ = nullptr;
  }
  bool isRunning() const override { return running_; }

  // The pointer moved: the handler runs when the watcher runs.
  void move() {
    if (!running_ || !onMotion_) return;
    MotionHandler handler = onMotion_;
    handler();
  }

 private:
  bool running_ = false;
  MotionHandler onMotion_;
};

}  // namespace kestrin::test
