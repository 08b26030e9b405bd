// The titled windows' controllers without a display: one window per controller however often it
// is shown, the analytics event of each show, closing every window leaving the application
// running, the history window's fixed size, the fitting host following its content's height with
// its top-left corner kept, and the onboarding-completed setting.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "fakes/core/RecordingAnalytics.h"
#include "platform/system/DefaultsStore.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "ui/style/KestrinAppearance.h"
#include "ui/windows/HistoryWindowController.h"
#include "ui/windows/KestrinOnboarding.h"
#include "ui/windows/OnboardingWindowController.h"
#include "ui/windows/SettingsWindowController.h"
#include "ui/windows/WindowFittingHostingView.h"

namespace kestrin {
namespace {

using test::RecordingAnalytics;

// Content whose height the test sets.
class GrowingContent final : public QWidget {
 public:
  // With zero margins the layout's size hint equals the block's fixed size. The window and fitting
  // tests rely on that to expect 380×200 exactly.
  GrowingContent() {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    block = new QWidget(this);
    block->setFixedSize(380, 200);
    l->addWidget(block);
  }
  // The block is public so the tests can change its fixed size and, through the layout, the height
  // the content asks for.
  QWidget* block;
};

// The factory lambda counts its calls in `made`, so the test can prove that the content is built
// once across two shows. The recorder keeps one name per analytics event, in order.
TEST(TitledWindowControllerTest, SettingsMakesOneWindowAndRecordsEveryShow) {
  RecordingAnalytics analytics;
  int made = 0;
  SettingsWindowController settings(
      [&] {
        ++made;
        return new GrowingContent;
      },
      &analytics);
  // The controller builds nothing until the first show, so `window()` is null before it.
  EXPECT_EQ(settings.window(), nullptr) << "no window before the first show";
  settings.show();
  QWidget* first = settings.window();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Kestrin Settings"));
  // The window is only closed here. The next show must bring back the same window and must not
  // build a new one.
  settings.window()->close();
  settings.show();
  EXPECT_EQ(settings.window(), first);
  EXPECT_EQ(made, 1);
  // Settings records an event on every show, repeat shows included: two shows give two identical
  // names. Onboarding, below, records only its first start.
  EXPECT_EQ(analytics.names(), (std::vector<std::string>{"settings_panel_opened", "settings_panel_opened"}));
  // The window gets no size of its own. It is 380×200 only because the content's zero-margin
  // layout asks for exactly the block's fixed size.
  EXPECT_EQ(first->size(), QSize(380, 200)) << "the window takes the content's size";
}

// The onboarding factory is handed a close callback. The test keeps it so it can later close the
// window the way the content itself would.
TEST(TitledWindowControllerTest, OnboardingRecordsItsStartOnceAndKeepsItsContent) {
  RecordingAnalytics analytics;
  std::function<void()> close;
  int made = 0;
  OnboardingWindowController onboarding(
      [&](std::function<void()> closeWindow) {
        ++made;
        close = std::move(closeWindow);
        return new QLabel(QStringLiteral("page"));
      },
      &analytics);
  onboarding.show();
  QWidget* content = onboarding.content();
  EXPECT_EQ(onboarding.window()->windowTitle(), QStringLiteral("Welcome to Kestrin"));
  // The content's own finish closes the window.
  ASSERT_TRUE(close);
  close();
  EXPECT_FALSE(onboarding.isWindowVisible());
  onboarding.show();
  // Two shows in a row, after a close, must neither rebuild the content nor record a second start.
  // The same content pointer and `made == 1` check this.
  onboarding.show();
  EXPECT_TRUE(onboarding.isWindowVisible());
  EXPECT_EQ(onboarding.content(), content);
  EXPECT_EQ(made, 1);
  // Three shows in all, yet only one "onboarding_started". Onboarding records its start once,
  // while settings records every show.
  EXPECT_EQ(analytics.names(), (std::vector<std::string>{"onboarding_started"}));
}

TEST(TitledWindowControllerTest, HistoryWindowHasAFixedContentArea) {
  // The history factory takes no callback and the controller takes no analytics recorder.
  HistoryWindowController history([] { return new QLabel(QStringLiteral("history")); });
  history.show();
  QWidget* w = history.window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Kestrin History"));
  // 560×480 comes from the controller, not from the label. With min equal to max the user cannot
  // drag it to another size.
  EXPECT_EQ(w->size(), QSize(560, 480));
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "the user cannot resize it";
  // The maximize hint is cleared and close and minimize are kept. Maximizing would override the
  // fixed size.
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST(TitledWindowControllerTest, ClosingEveryTitledWindowLeavesTheApplicationRunning) {
  applyKestrinAppearance(*qApp);
  // A null recorder is accepted for settings and onboarding, so no analytics are needed in this
  // test.
  SettingsWindowController settings([] { return new GrowingContent; }, nullptr);
  OnboardingWindowController onboarding([](std::function<void()>) { return new QLabel(QStringLiteral("w")); },
                                        nullptr);
  HistoryWindowController history([] { return new QLabel(QStringLiteral("h")); });
  settings.show();
  onboarding.show();
  history.show();
  int closedSignals = 0;
  // All three controllers are reached through the shared base's `closed` signal. One counter
  // therefore covers each of them.
  for (TitledWindowController* c : std::initializer_list<TitledWindowController*>{&settings, &onboarding, &history}) {
    QObject::connect(c, &TitledWindowController::closed, [&] { ++closedSignals; });
  }
  bool quitting = false;
  // The `aboutToQuit` flag catches a quit even if it did not end the nested loop early.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });

  // A quit would end this loop early with 0.
  QEventLoop loop;
  // The closes are queued with a zero-delay timer so they run inside `loop.exec()`. A quit
  // triggered by the last close would then reach this loop.
  QTimer::singleShot(0, [&] {
    history.window()->close();
    settings.window()->close();
    onboarding.window()->close();
  });
  // After 400 ms the loop exits with 7, a code a quit does not give. A result of 7 therefore means
  // nothing quit the application in that time.
  QTimer::singleShot(400, &loop, [&] { loop.exit(7); });
  EXPECT_EQ(loop.exec(), 7) << "the application quit when its last window closed";
  EXPECT_FALSE(quitting);
  // Each of the three controllers emitted `closed` exactly once.
  EXPECT_EQ(closedSignals, 3);
  EXPECT_FALSE(settings.isWindowVisible() || onboarding.isWindowVisible() || history.isWindowVisible())
      << "the windows did close";
  // Each comes back on its next show.
  settings.show();
  EXPECT_TRUE(settings.isWindowVisible());
}

TEST(WindowFittingHostingViewTest, WindowFollowsTheContentHeightKeepingItsTopLeft) {
  auto* content = new GrowingContent;
  SettingsWindowController settings([&] { return content; }, nullptr);
  settings.show();
  QWidget* w = settings.window();
  // Events are drained after the move, and the position read after that is the reference, so a
  // move applied later does not count as the resize moving the window.
  w->move(140, 90);
  test::drainEvents();
  const QPoint topLeft = w->pos();
  ASSERT_EQ(w->size(), QSize(380, 200));

  // The height change reaches the fitting host while the layout is being recalculated. The resize
  // has to wait until after that pass.
  content->block->setFixedHeight(320);
  // Right after `setFixedHeight` returns, with no events processed yet, either a fit is pending or
  // the window is still 200 tall. Either way nothing was resized synchronously.
  EXPECT_TRUE(settings.fittingHost()->fitScheduled() || w->height() == 200)
      << "no resize from inside the layout pass";
  // `runUntil` spins the event loop for up to two seconds until the deferred fit has grown the
  // window from 200 to 320.
  ASSERT_TRUE(test::runUntil([&] { return w->height() == 320; }, std::chrono::seconds(2)));
  // Only the height follows the content. The width stays at 380 and the top-left corner does not
  // move, so the window grows downward.
  EXPECT_EQ(w->width(), 380);
  EXPECT_EQ(w->pos(), topLeft);

  content->block->setFixedHeight(150);
  // Shrinking works the same way: 320 goes to 150 with the corner kept.
  ASSERT_TRUE(test::runUntil([&] { return w->height() == 150; }, std::chrono::seconds(2)));
  EXPECT_EQ(w->pos(), topLeft);

  // Content that asks for nothing (before it is laid out) leaves the window as it is.
  content->block->setFixedSize(0, 0);
  // Any fit scheduled by the 0×0 request has had its chance to run. The window must still be the
  // 380×150 it was before.
  test::drainEvents();
  EXPECT_EQ(w->size(), QSize(380, 150));
}

// Both an absent key and an explicit false mean onboarding should show. Only `markCompleted`,
// which stores true under that key, stops it.
TEST(KestrinOnboardingTest, ShowsUntilMarkedCompleted) {
  MemoryDefaultsStore defaults;
  EXPECT_TRUE(KestrinOnboarding::shouldShow(defaults)) << "absent key";
  defaults.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), false);
  EXPECT_TRUE(KestrinOnboarding::shouldShow(defaults));
  KestrinOnboarding::markCompleted(defaults);
  EXPECT_FALSE(KestrinOnboarding::shouldShow(defaults));
  EXPECT_EQ(defaults.value(QStringLiteral("hasCompletedKestrinOnboarding")), QVariant(true));
}

}  // namespace
}  // namespace kestrin
