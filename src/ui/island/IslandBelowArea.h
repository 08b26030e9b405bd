#pragma once
// The space below the island: holds the tray or the panel and clips them as they slide, and
// draws the panel's picture while it shrinks away after a collapse.

#include <QImage>
#include <QRect>
#include <QWidget>

namespace kestrin {

class IslandBelowArea final : public QWidget {
 public:
  using QWidget::QWidget;

  // The widget as it stands on the screen now, copied from its window's backing store: a copy of
  // pixels already painted, where painting it again (grab) would hold the next frame back by
  // several milliseconds. Null where the store is not an image or does not hold the whole widget.
  static QImage pictureAsShown(const QWidget& widget);

  // The picture of the panel that leaves, at its place in this area.
  void setLeaving(QImage picture, QRect at);
  // 1: whole; 0: shrunk to 0.02 about its top centre and faded out.
  void setLeavingProgress(double progress);
  bool hasLeaving() const { return !leaving_.isNull(); }
  // Where the picture is drawn now.
  QRectF leavingRect() const;
  void clearLeaving();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double scale() const;

  QImage leaving_;
  QRect leavingAt_;
  double progress_ = 0;
};

}  // namespace kestrin
