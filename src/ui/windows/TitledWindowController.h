#pragma once
// The controller of one ordinary titled window (settings, onboarding, history): it makes the
// window on the first show() and keeps it for its own life, brings it to the front on every
// show(), and only hides it when the user closes it, so the next show() brings back the same
// window with the same content. The window has a title, a close and a minimise button, no
// resizing, and moves when dragged by its background. Closing it never ends the application.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/windows/WindowFittingHostingView.h"

namespace kestrin {

class TitledWindowController : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString title;
    // Makes the content, once, when the window is made.
    std::function<QWidget*()> makeContent;
    // True: the window follows the content's size (WindowFittingHostingView). False: the content
    // area is fixedContentSize.
    bool fitsContent = true;
    QSize fixedContentSize;
  };

  explicit TitledWindowController(Options options, QObject* parent = nullptr);
  ~TitledWindowController() override;

  // Makes the window on first use, then shows it, raises it and gives it the focus.
  void show();
  // Null before the first show().
  QWidget* window() const { return window_; }
  QWidget* content() const { return content_; }
  // Null for a window of fixed size.
  WindowFittingHostingView* fittingHost() const { return host_; }
  bool isWindowVisible() const;

 signals:
  // After each show().
  void shown();
  // The user closed the window (it is only hidden).
  void closed();

 protected:
  // Runs after every show(); the settings and onboarding controllers record their events here.
  virtual void didShow() {}
  // For a subclass whose factory needs the controller itself; before the first show().
  void setContentFactory(std::function<QWidget*()> makeContent) { options_.makeContent = std::move(makeContent); }

 private:
  void makeWindow();

  Options options_;
  QPointer<QWidget> window_;
  QPointer<QWidget> content_;
  QPointer<WindowFittingHostingView> host_;
};

}  // namespace kestrin
