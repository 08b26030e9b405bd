#pragma once
// A borderless plain-text field that grows with its text from a least to a most number of lines
// (wrapped lines count) and scrolls beyond that, by whole lines and never sideways. Return or Enter submits, Escape exits. Pasted rich
// text arrives as its plain characters.

#include <QPlainTextEdit>

namespace kestrin {

class KestrinGrowingTextEdit final : public QPlainTextEdit {
  Q_OBJECT
 public:
  KestrinGrowingTextEdit(int minimumLines, int maximumLines, QWidget* parent = nullptr);

  // The number of lines the text takes at the field's width, at least 1 (before the limits).
  int textLineCount() const;
  // The height of `lines` lines of the field's font.
  int heightForLines(int lines) const;
  // At least this tall, whatever the lines (20 for the composer).
  void setMinimumFieldHeight(int height);
  // Sets the text and puts the cursor at its end.
  void setTextKeepingEnd(const QString& text);

 signals:
  void submitted();
  void exited();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void updateHeight();
  // Where drawing starts, in viewport rows: below anything of a line above the first line shown
  // whole (0 when that line begins a paragraph).
  int firstWholeLineTop() const;

  int minimumLines_;
  int maximumLines_;
  int minimumFieldHeight_ = 0;
  int lastWidth_ = -1;
};

}  // namespace kestrin
