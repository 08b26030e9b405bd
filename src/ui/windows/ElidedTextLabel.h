#pragma once
// A label of plain text that wraps to at most a given number of lines and, when the text needs
// more, replaces its middle with an ellipsis so both ends stay readable (a long folder path keeps
// its root and its last folder).

#include <QColor>
#include <QFont>
#include <QWidget>

namespace kestrin {

class ElidedTextLabel final : public QWidget {
  Q_OBJECT
 public:
  ElidedTextLabel(int maxLines, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColor(const QColor& color);
  const QColor& color() const { return color_; }
  // The text as drawn at a width: the whole text, or its two ends around "…".
  QString shownText(int width) const;
  QString shownText() const { return shownText(width()); }
  void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; update(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lineCount(const QString& text, int width) const;

  int maxLines_;
  QString text_;
  QColor color_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace kestrin
