#pragma once
// The 132 x 40 tab that hangs below the collapsed island: raised at its top, rounded at its
// bottom, with what the assistant does inside it. A click on it toggles the panel.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "support/ClockHandle.h"
#include "ui/island/KestrinIslandActivity.h"

namespace kestrin {

class IslandTrayButton final : public QWidget {
 public:
  // `onClick` runs after the click has been handled (deferredAction).
  IslandTrayButton(ClockHandle clock, std::function<void()> onClick, QWidget* parent);

  // Shows what belongs to `kind` inside the tab, made afresh: the bars while listening (at
  // `audioLevel`) and transcribing, the scanning eyes while working, pulsing while an approval
  // waits; nothing otherwise.
  void showActivity(IslandActivity::Kind kind, double audioLevel);
  // The listening bars follow the microphone; the calm shimmer of transcribing does not.
  void setAudioPowerLevel(double level);
  // What the tab shows, or null.
  QWidget* content() const { return content_.data(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ClockHandle clock_;
  std::function<void()> onClick_;
  QPointer<QWidget> content_;
};

}  // namespace kestrin
