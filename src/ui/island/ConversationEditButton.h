#pragma once
// The edit button of the latest user entry: the pen, or the cross while editing, on a small
// rounded square that brightens under the pointer.

#include <QAbstractButton>
#include <QPainterPath>

namespace kestrin {

class ConversationEditButton final : public QAbstractButton {
 public:
  explicit ConversationEditButton(QWidget* parent);
  void setEditing(bool editing);
  bool editing() const { return editing_; }

 protected:
  bool hitButton(const QPoint& pos) const override { return shape().contains(QPointF(pos)); }
  void enterEvent(QEnterEvent* e) override {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
  }
  void paintEvent(QPaintEvent*) override;

 private:
  QPainterPath shape() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    return path;
  }
  bool editing_ = false;
  bool hovered_ = false;
};

}  // namespace kestrin
