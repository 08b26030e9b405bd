#pragma once
// The settings footer's only control: a button as wide as the panel, "Quit" with its icon at
// the trailing edge, dimmed while pressed.

#include <QAbstractButton>

namespace kestrin {

class QuitButton final : public QAbstractButton {
 public:
  explicit QuitButton(QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace kestrin
