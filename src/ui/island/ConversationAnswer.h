#pragma once
// An assistant entry: its text, one selectable label per line, stacked by hand. Text streamed
// onto the end changes only the last line's label; the lines above keep their label, their
// measured height and their place, so a long answer costs no more per change than a short one.

#include <QString>
#include <QWidget>
#include <vector>

class QLabel;

namespace kestrin {

class ConversationAnswer final : public QWidget {
 public:
  static constexpr int kPadding = 4;

  explicit ConversationAnswer(QWidget* parent);

  const QString& text() const { return text_; }
  const std::vector<QLabel*>& lines() const { return lines_; }

  void setText(const QString& text);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    measure(width);
    return total_;
  }
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
  }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void resizeEvent(QResizeEvent*) override { placeLines(); }

 private:
  // Heights and tops of the lines at `width`, measured again from the first changed line.
  void measure(int width) const;

  void placeLines();

  static constexpr std::size_t kChunk = 48;
  std::vector<QLabel*> lines_;
  std::vector<QWidget*> chunks_;
  QString text_;
  int lineHeight_ = 18;
  mutable int measuredWidth_ = -1;
  mutable std::size_t dirtyFrom_ = 0;
  mutable std::size_t placedFrom_ = 0;
  mutable std::vector<int> heights_;
  mutable std::vector<int> tops_;
  mutable int total_ = 0;
  int placedWidth_ = -1;
};

}  // namespace kestrin
