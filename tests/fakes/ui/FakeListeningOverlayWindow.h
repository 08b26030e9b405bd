#pragma once
// A listening capsule window without a display: keeps where it was put, whether it shows, its
// opacity and level, and counts its moves, orders and frames. Its waveform differs at every moment
// unless the test says when it does.

#include <QPoint>
#include <functional>
#include <memory>

#include "ui/overlay/KestrinListeningOverlayWindowing.h"

namespace kestrin::test {

struct FakeListeningOverlayWindowState {
  int built = 0;
  QPoint topLeft;
  bool onScreen = false;
  double opacity = -1;
  double level = -1;
  int moves = 0;
  int fronts = 0;
  int outs = 0;
  int frames = 0;
  // Whether the waveform drawn at a moment would differ from what shows; nothing: always.
  std::function<bool(Clock::TimePoint)> waveformDiffersAt;
  // Runs at each frame drawn.
  std::function<void()> onFrame;
};

class FakeListeningOverlayWindow final : public KestrinListeningOverlayWindowing {
 public:
  explicit FakeListeningOverlayWindow(std::shared_ptr<FakeListeningOverlayWindowState> state) : s_(std::move(state)) {
    ++s_->built;
  }
  void moveTo(QPoint topLeft) override {
    if (topLeft != s_->topLeft) ++s_->moves;
    s_->topLeft = topLeft;
  }
  void orderFront() override {
    ++s_->fronts;
    s_->onScreen = true;
  }
  void orderOut() override {
    if (s_->onScreen) ++s_->outs;
    s_->onScreen = false;
  }
  bool isOnScreen() const override { return s_->onScreen; }
  void setCapsuleOpacity(double opacity) override { s_->opacity = opacity; }
  void setAudioPowerLevel(double level) override { s_->level = level; }
  void drawFrame() override {
    ++s_->frames;
    if (s_->onFrame) s_->onFrame();
  }
  bool waveformDiffersAt(Clock::TimePoint when) const override {
    return !s_->waveformDiffersAt || s_->waveformDiffersAt(when);
  }

  static KestrinListeningOverlayWindowFactory factory(std::shared_ptr<FakeListeningOverlayWindowState> state) {
    return [state] { return std::make_unique<FakeListeningOverlayWindow>(state); };
  }

 private:
  std::shared_ptr<FakeListeningOverlayWindowState> s_;
};

}  // namespace kestrin::test
