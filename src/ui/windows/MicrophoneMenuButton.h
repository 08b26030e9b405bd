#pragma once
// The microphone menu's face: the chosen device's name, cut in the middle on one line, and the
// up-down chevron, at most 170 wide, drawn in the secondary style.

#include <QAbstractButton>
#include <QLayout>

namespace kestrin {

class ElidedTextLabel;

class MicrophoneMenuButton final : public QAbstractButton {
 public:
  MicrophoneMenuButton(ElidedTextLabel* name, QWidget* parent);
  QSize sizeHint() const override { return layout()->sizeHint().boundedTo(QSize(170, 100)); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace kestrin
