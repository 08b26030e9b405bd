#pragma once
// The host of a titled window's content that keeps the window exactly as large as the content
// wants to be: after every layout pass it queues one fit on a later turn of the event loop, which
// sets the window to the content's size (its height for its width) and keeps the window's
// top-left corner where it was. The window grows or shrinks downwards and to the right.

#include <QWidget>

namespace kestrin {

class WindowFittingHostingView final : public QWidget {
  Q_OBJECT
 public:
  // Takes ownership of content.
  explicit WindowFittingHostingView(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  // The size the content wants: its preferred width and its height at that width.
  QSize fittingSize() const;
  bool fitScheduled() const { return fitScheduled_; }
  // Sets the window to fittingSize() now, keeping its top-left corner. Skipped while the
  // fitting size is 1 pixel or less either way, or already the window's size.
  void fitWindowNow();

 protected:
  bool event(QEvent* event) override;

 private:
  void scheduleWindowFit();

  QWidget* content_;
  bool fitScheduled_ = false;
};

}  // namespace kestrin
