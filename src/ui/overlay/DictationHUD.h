#pragma once
// The dictation toast: one short line near the bottom of the main screen for a given time. Its
// window never takes the focus and lets clicks through, so the application the user dictates into
// keeps the keyboard. A show replaces the toast on screen and starts its time afresh.

#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "support/Clock.h"
#include "voice/dictation/DictationHUDShowing.h"

namespace kestrin {

class KestrinIslandWindow;
class DictationToastView;

class DictationHUD final : public QObject, public DictationHUDShowing {
 public:
  // The space to centre the toast in, in desktop coordinates: the main screen less the panels
  // and docks. Nothing when there is no screen; the toast then stays where it was.
  using VisibleFrameProvider = std::function<std::optional<QRect>()>;

  struct Options {
    Clock* clock = nullptr;  // nullptr: Clock::system()
    VisibleFrameProvider mainScreenVisibleFrame;  // none: the primary screen's available area
  };

  // How far the toast's bottom edge stays above the bottom of the visible frame.
  static constexpr int bottomMargin = 48;

  DictationHUD();
  explicit DictationHUD(Options options);
  ~DictationHUD() override;
  DictationHUD(const DictationHUD&) = delete;
  DictationHUD& operator=(const DictationHUD&) = delete;

  // Returns at once; the toast appears on the next turn of the event loop. Shows come up in call
  // order.
  void show(const QString& text, double durationSeconds) override;
  // Takes the toast off the screen now and drops its pending hide. The window is kept.
  void hide();

  // What is on screen, for tests: the window once made (null before the first show), and the text.
  QWidget* panel() const;
  bool isShown() const;
  QString text() const;

 private:
  void presentNow(const QString& text, double durationSeconds);
  void makePanel();
  void cancelHide();

  Options options_;
  Clock& clock_;
  std::unique_ptr<KestrinIslandWindow> panel_;
  DictationToastView* view_ = nullptr;  // owned by panel_
  std::optional<Clock::TimerId> hideTimer_;
};

}  // namespace kestrin
