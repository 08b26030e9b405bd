#pragma once
// What the cursor orb shows, as its manager sets it: where the orb is (in window points of its
// screen), whether it is shown, and a counter whose every increment asks for one pulse. The view
// observes it and animates towards it.

#include <QPointF>
#include <functional>
#include <optional>

namespace kestrin {

class KestrinCursorOrbModel {
 public:
  struct Observer {
    // The new position, and the ease-in-out glide to it in seconds (nothing: jump there).
    std::function<void(QPointF, std::optional<double>)> position;
    std::function<void(bool)> visible;
    std::function<void(int)> pulseTrigger;
  };

  KestrinCursorOrbModel(QPointF position, bool isVisible, int pulseTrigger)
      : position_(position), isVisible_(isVisible), pulseTrigger_(pulseTrigger) {}

  QPointF position() const { return position_; }
  bool isVisible() const { return isVisible_; }
  int pulseTrigger() const { return pulseTrigger_; }

  void setPosition(QPointF position, std::optional<double> easeInOutSeconds = std::nullopt) {
    position_ = position;
    if (observer_.position) observer_.position(position, easeInOutSeconds);
  }
  void setVisible(bool visible) {
    if (visible == isVisible_) return;
    isVisible_ = visible;
    if (observer_.visible) observer_.visible(visible);
  }
  void incrementPulseTrigger() {
    ++pulseTrigger_;
    if (observer_.pulseTrigger) observer_.pulseTrigger(pulseTrigger_);
  }

  void setObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  QPointF position_;
  bool isVisible_;
  int pulseTrigger_;
  Observer observer_;
};

}  // namespace kestrin
