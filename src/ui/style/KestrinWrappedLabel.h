#pragma once
// A label of plain text that wraps at word boundaries and, where one word is wider than the line
// (a commit hash, a path, a token), inside that word, so no text is lost past the edge and no
// long word widens the window around it. It can be capped at a number of lines, the last one
// then ending in "…", and its text can be selected with the mouse and copied.

#include <QClipboard>
#include <QLabel>
#include <QTextLayout>
#include <memory>

namespace kestrin {

class KestrinWrappedLabel final : public QLabel {
  Q_OBJECT
 public:
  explicit KestrinWrappedLabel(QWidget* parent = nullptr);
  ~KestrinWrappedLabel() override;

  // At most this many lines; 0 (the default) for no limit.
  void setMaximumLineCount(int lines);
  int maximumLineCount() const { return maxLines_; }
  // Mouse selection (a drag, a double click on a word), kept in the primary selection, with Copy
  // and Select All in the context menu.
  void setSelectable(bool selectable);
  bool isSelectable() const { return selectable_; }

  // The text as drawn at a width: the whole text, or its start followed by "…".
  QString shownText(int width) const;
  QString shownText() const { return shownText(contentsRect().width()); }
  bool isTruncated() const { return shownText() != text(); }
  // The selected part of the text; empty when nothing is selected.
  QString selectedText() const;
  void selectAll();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The text laid out at one inner width, kept until the text, the font or the width changes.
  struct Laid {
    QString source;
    QFont font;
    int width = -1;
    int maxLines = 0;
    Qt::Alignment alignment;
    QString shown;
    std::unique_ptr<QTextLayout> layout;
    int height = 0;
  };

  const Laid& laidOut(int innerWidth) const;
  void layOut(Laid& laid, int innerWidth) const;
  int lineCount(const QString& text, int innerWidth) const;
  int horizontalMargins() const;
  int verticalMargins() const;
  QPointF origin(const Laid& laid) const;
  // The text position under a point of the widget, within the shown text (never in the "…").
  int positionAt(QPointF point) const;
  int selectableLength(const Laid& laid) const;
  void copySelection(QClipboard::Mode mode) const;

  int maxLines_ = 0;
  bool selectable_ = false;
  bool dragging_ = false;
  int anchor_ = -1;
  int cursor_ = -1;
  QString selectionSource_;
  mutable Laid current_;
  mutable Laid measured_;
};

}  // namespace kestrin
