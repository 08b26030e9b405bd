// The island toolbar over a fake companion, on a manual clock, without a display: when the panel
// opens by itself, how the window is sized through a session, which points take clicks, and what
// the island, the tray and the panel show.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/ManualClock.h"
#include "fakes/core/RecordingAnalytics.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "fakes/ui/FakeScreenProvider.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/face/IslandListeningBarsView.h"
#include "ui/face/IslandScanningEyesView.h"

namespace kestrin::test {
namespace {

using S = KestrinRunStatus;
using namespace std::chrono_literals;

// Drives the Kestrin island toolbar through a fake companion whose status, turn, approval title,
// audio level and editable entry the tests set, then checks the controller's expansion, window
// frame and input region, or the view's head, tray, panel, corner radii, fades and shadows. The
// pure helpers for auto-expansion, status labels and hit rectangles are tested by value first.
// ToolbarControllerTest builds the whole controller on one 1512-wide screen and counts analytics
// events. ToolbarViewTest builds the view alone with counting actions, a manual animation driver
// and a side scheduler that always waits 30 seconds. Clicks and button presses act only once
// queued events run, so tests look before and after drainEvents.
void click(QWidget* widget, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

TEST(PanelAutoExpansionTest, OpensForEveryApprovalAndOncePerTurn) {
  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  // One row of the tracker table: the run status, whether a turn is active, that turn's token, and
  // whether the tracker should open the panel for this row.
  struct Step {
    S status;
    bool active;
    std::optional<QUuid> token;
    bool expands;
  };
  const std::vector<Step> steps{
      {S::working(QStringLiteral("Dictating…")), false, std::nullopt, false},  // no turn: never
      {S::working(QStringLiteral("Thinking…")), true, a, true},
      {S::working(QStringLiteral("Thinking…")), true, a, false},  // the same turn again
      {S::needsApproval(QStringLiteral("Run git")), true, a, true},
      {S::needsApproval(QStringLiteral("Run git")), true, a, true},  // every approval
      {S::working(QStringLiteral("git")), true, a, false},           // recorded by the approval
      {S::finished(true), false, std::nullopt, false},
      {S::idle(), false, std::nullopt, false},
      {S::listening(), false, std::nullopt, false},
      {S::transcribing(), false, std::nullopt, false},
      {S::working(QStringLiteral("Thinking…")), true, b, true},  // a new turn
  };
  // A single tracker reads every row in order and remembers the turns it has opened for, so
  // reordering or removing a row changes the later expectations.
  PanelAutoExpansionTracker tracker;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The step index is streamed so a failure names the row that broke.
    EXPECT_EQ(tracker.shouldExpand(steps[i].status, steps[i].active, steps[i].token), steps[i].expands) << "step " << i;
  }
  // Two missing tokens are the same turn.
  PanelAutoExpansionTracker none;
  // A fresh tracker given an active working turn with no token does not open the panel, so its
  // remembered turn starts out as the missing token.
  EXPECT_FALSE(none.shouldExpand(S::working(QStringLiteral("x")), true, std::nullopt));
}

TEST(StatusLabelTest, TheShortStatusTexts) {
  // The approval row's title is markup and the label must not contain it: an approval always reads
  // as the fixed text.
  const std::vector<std::pair<S, QString>> cases{
      {S::working(QStringLiteral("Thinking…")), QStringLiteral("Thinking…")},
      {S::needsApproval(QStringLiteral("<b>rm</b>")), QStringLiteral("Needs approval")},
      {S::finished(true), QStringLiteral("Done")},
      {S::finished(false), QStringLiteral("Failed")},
      {S::idle(), QStringLiteral("Ready")},
      {S::listening(), QStringLiteral("Listening…")},
      {S::transcribing(), QStringLiteral("Transcribing…")},
  };
  // On a failure the status's own description is printed, since QString does not stream into gtest
  // directly.
  for (const auto& [status, text] : cases) EXPECT_EQ(statusLabel(status), text) << status.description().toStdString();
}

TEST(IslandHitRectsTest, TheIslandAndTheHeadWhereItStandsWhenHovered) {
  const QSizeF button(260, 38);
  // Arguments are the view size, the island width, whether the head is hovered, and the head's
  // side; the island is centred, so its left is (260 - 208) / 2 = 26.
  auto rects = islandHitRects(button, 208, true, IslandSide::left);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], QRectF(26, 0, 208, 38));
  // The hovered head is 34 wide and sits flush at the view's left edge, x 0.
  EXPECT_EQ(rects[1], QRectF(0, 0, 34, 38));
  rects = islandHitRects(button, 208, true, IslandSide::right);
  // On the right the head starts at 260 - 34 = 226.
  EXPECT_EQ(rects[1], QRectF(226, 0, 34, 38));
  rects = islandHitRects(button, 208, false, IslandSide::right);
  // Without hover only the island rectangle is returned.
  EXPECT_EQ(rects.size(), 1u);
  // An island wider than the view starts at 0.
  EXPECT_EQ(islandHitRects(button, 300, false, IslandSide::left)[0].left(), 0);
}

class ToolbarControllerTest : public ::testing::Test {
 protected:
  ToolbarControllerTest() {
    // A single 1512 by 982 screen: centred windows start at 756 minus half their width, so 631 for
    // 250 and 526 for 460.
    screens.screenList = {FakeScreenProvider::plain(QStringLiteral("main"), QRectF(0, 0, 1512, 982))};
    // The pointer lies inside the only screen.
    screens.pointer = QPointF(700, 500);
  }
  // With shown false the controller is built but never shown, and then has no window.
  void make(bool shown = true) {
    controller = std::make_unique<KestrinToolbarController>(companion, screens, clock, &analytics);
    if (shown) controller->show();
  }
  // Dereferences the window, so it is only valid after make() with shown true.
  QRect frame() const { return controller->window()->geometry(); }
  // The clock moves first and the queued events run after, so timers due within the step have
  // fired before the next check.
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    drainEvents();
  }
  // Counts the recorded "toolbar_expanded" events, one for each real change to expanded.
  int expansions() const {
    return static_cast<int>(std::ranges::count(analytics.names(), "toolbar_expanded"));
  }

  // The clock, companion, screens and analytics are declared before the controller, so the
  // controller is destroyed first, while everything it was given still exists.
  ManualClock clock;
  FakeCompanionModel companion;
  FakeScreenProvider screens;
  RecordingAnalytics analytics;
  std::unique_ptr<KestrinToolbarController> controller;
};

TEST_F(ToolbarControllerTest, ApprovalsAndTurnsOpenThePanel) {
  make();
  const QUuid turn = QUuid::createUuid();
  companion.setTurn(turn);
  companion.setRunStatus(S::working(QStringLiteral("Thinking…")));
  drainEvents();
  EXPECT_TRUE(controller->isExpanded());
  // Collapsing by hand in the middle of a turn: the tracker has already opened for this turn, so
  // further working steps in it leave the panel closed.
  controller->setExpanded(false);
  companion.setRunStatus(S::working(QStringLiteral("git status")));
  drainEvents();
  EXPECT_FALSE(controller->isExpanded()) << "the user closed it during this turn";
  companion.setPendingApprovalTitle(QStringLiteral("Run git push"));
  drainEvents();
  // The title is set and drained before the status, so the approval block exists when the panel
  // opens.
  companion.setRunStatus(S::needsApproval(QStringLiteral("Run git push")));
  drainEvents();
  EXPECT_TRUE(controller->isExpanded());
  controller->setExpanded(false);
  companion.setRunStatus(S::needsApproval(QStringLiteral("Run git push")));
  drainEvents();
  EXPECT_TRUE(controller->isExpanded()) << "each approval status opens it again";
  controller->setExpanded(true);
  // Three recorded openings: the turn start and the two approval statuses; asking to expand while
  // already expanded records nothing more.
  EXPECT_EQ(expansions(), 3) << "a second setExpanded(true) sends nothing";
  controller->setExpanded(false);
  // With no turn the next status has no token and is not part of an active turn.
  companion.setTurn(std::nullopt);
  companion.setRunStatus(S::working(QStringLiteral("Dictating…")));
  drainEvents();
  EXPECT_FALSE(controller->isExpanded()) << "dictation never opens the panel";
}

TEST_F(ToolbarControllerTest, WithoutAWindowExpansionStillCountsAndNothingIsPlaced) {
  make(false);
  // The expansion state and its analytics work without a window; only the placement is skipped.
  controller->setExpanded(true);
  EXPECT_TRUE(controller->isExpanded());
  EXPECT_EQ(expansions(), 1);
  EXPECT_EQ(controller->window(), nullptr);
}

TEST_F(ToolbarControllerTest, TheWindowFollowsTheSessionOnAWideScreen) {
  make();
  // No housing: the island is 198 x 24, the collapsed window 250 wide.
  EXPECT_EQ(frame(), QRect(631, 0, 250, 24));
  // The collapsed window is 250 wide around a 198-wide island: (250 - 198) / 2 = 26 on each side.
  EXPECT_EQ(controller->expansionState().islandSize(), QSizeF(198, 24));
  companion.setRunStatus(S::listening());
  drainEvents();
  // Listening adds a 40-pixel tray below the 24-pixel strip, giving 64.
  EXPECT_EQ(frame(), QRect(631, 0, 250, 64)) << "the tray strip";
  EXPECT_TRUE(controller->trayVisible());
  companion.setRunStatus(S::idle());
  drainEvents();
  EXPECT_FALSE(controller->trayVisible());
  EXPECT_EQ(frame().height(), 64) << "the tray leaves before the window shrinks";
  // Only after the shrink delay does the window drop back to 24.
  advance(KestrinToolbarController::kShrinkDelay);
  EXPECT_EQ(frame(), QRect(631, 0, 250, 24));

  controller->setExpanded(true);
  // Expanded: 460 wide, centred at 756 - 230 = 526, and 264 high.
  EXPECT_EQ(frame(), QRect(526, 0, 460, 264));
  // No input region while expanded, so the whole window takes clicks.
  EXPECT_EQ(controller->window()->inputRegion(), std::nullopt);
  companion.setPendingApprovalTitle(QStringLiteral("Run git push"));
  drainEvents();
  // An approval adds 140 to the expanded height: 264 + 140 = 404.
  EXPECT_EQ(frame(), QRect(526, 0, 460, 404));
  companion.setPendingApprovalTitle(std::nullopt);
  drainEvents();
  EXPECT_EQ(frame(), QRect(526, 0, 460, 264));

  controller->setExpanded(false);
  EXPECT_EQ(frame().height(), 264) << "the panel leaves inside the large window";
  // Once collapsed an input region is set again, even while the window still has its large size.
  EXPECT_TRUE(controller->window()->inputRegion().has_value());
  // 299 ms keeps the large frame; one more millisecond reaches the 300 ms at which it shrinks.
  advance(299ms);
  EXPECT_EQ(frame().height(), 264);
  advance(1ms);
  EXPECT_EQ(frame(), QRect(631, 0, 250, 24));

  // Expanding again within the delay keeps the window expanded.
  controller->setExpanded(false);
  controller->setExpanded(true);
  // 400 ms is past the shrink delay, yet the re-expansion has kept the large frame.
  advance(400ms);
  EXPECT_EQ(frame(), QRect(526, 0, 460, 264));
}

TEST_F(ToolbarControllerTest, AnApprovalWhileIdleGetsItsTray) {
  make();
  // Starts collapsed so that the approval title alone, with no approval status, decides what is
  // shown.
  controller->setExpanded(false);
  companion.setPendingApprovalTitle(QStringLiteral("Allow network access"));
  drainEvents();
  // Collapsed by hand right after the approval: the status stays idle.
  controller->setExpanded(false);
  // Past the shrink delay, the window still keeps the 64-high tray size for the approval.
  advance(400ms);
  EXPECT_TRUE(controller->trayVisible());
  EXPECT_EQ(frame().height(), 64);
  ASSERT_NE(controller->view()->trayContent(), nullptr);
  EXPECT_NE(dynamic_cast<IslandScanningEyesView*>(controller->view()->trayContent()), nullptr);
  // x 125 is the centre of the 250-wide window and y 30 lies in the tray below the 24-high strip.
  EXPECT_TRUE(controller->window()->inputRegion()->contains(QPoint(125, 30)));
}

TEST_F(ToolbarControllerTest, CollapsedClicksReachOnlyTheIslandAndTheTray) {
  make();
  companion.setRunStatus(S::listening());
  drainEvents();
  const QRegion region = *controller->window()->inputRegion();
  // The view is 250 x 64 with its strip 24 high; its centre is x 125.
  EXPECT_TRUE(region.contains(QPoint(125, 10)));
  // The tray's hit area reaches 60 pixels left of the centre but not 70, so its half-width lies
  // between those.
  EXPECT_TRUE(region.contains(QPoint(125 - 60, 34)));
  EXPECT_FALSE(region.contains(QPoint(125 - 70, 34)));
  // x 10 is left of the island, which starts at 26, and the unhovered head adds no area there.
  EXPECT_FALSE(region.contains(QPoint(10, 10))) << "beside the island, the head hidden";
  companion.setRunStatus(S::idle());
  drainEvents();
  const QRegion idle = *controller->window()->inputRegion();
  EXPECT_FALSE(idle.contains(QPoint(125 - 60, 34)));
  EXPECT_FALSE(idle.contains(QPoint(125 - 70, 34)));
  // Which side the head is on is not fixed here, so a point inside either edge is accepted.
  EXPECT_TRUE(idle.contains(QPoint(2, 10)) || idle.contains(QPoint(247, 10))) << "the head takes clicks";
}

TEST_F(ToolbarControllerTest, AClickOnTheIslandTogglesAfterTheClick) {
  make();
  KestrinToolbarView* view = controller->view();
  // The toggle is queued rather than run inside the mouse handlers.
  click(view, view->islandRect().center().toPoint());
  EXPECT_FALSE(controller->isExpanded()) << "not inside the click";
  drainEvents();
  EXPECT_TRUE(controller->isExpanded());
  click(view, view->islandRect().center().toPoint());
  drainEvents();
  EXPECT_FALSE(controller->isExpanded());
  // Lets the shrink delay pass so the view has its collapsed layout before the next click.
  advance(400ms);
  // Beside the island and away from the head: nothing.
  click(view, QPoint(view->headSide() == IslandSide::left ? 240 : 10, 10));
  drainEvents();
  EXPECT_FALSE(controller->isExpanded());
}

TEST_F(ToolbarControllerTest, ApprovalButtonsReachTheCompanionAfterTheClick) {
  make();
  // A title full of markup and an ampersand, to show it is displayed exactly as given.
  companion.setPendingApprovalTitle(QStringLiteral("<b>Delete</b> <img src=x> ~/notes & more"));
  drainEvents();
  companion.setRunStatus(S::needsApproval(QStringLiteral("x")));
  drainEvents();
  ASSERT_TRUE(controller->isExpanded());
  KestrinExpandedPanel* panel = controller->view()->expandedPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->approvalBlock(), nullptr);
  EXPECT_EQ(panel->approvalTitle()->textFormat(), Qt::PlainText);
  EXPECT_EQ(panel->approvalTitle()->text(), QStringLiteral("<b>Delete</b> <img src=x> ~/notes & more"));
  EXPECT_EQ(panel->statusText()->text(), QStringLiteral("Needs approval"));

  bool inClick = false;
  bool calledInClick = false;
  // Records whether the companion call happens while the button's click is still running.
  companion.onOperation = [&] { calledInClick = inClick; };
  inClick = true;
  panel->declineButton()->click();
  inClick = false;
  // Nothing has reached the companion yet: the decline is queued.
  EXPECT_EQ(companion.cancels, 0);
  drainEvents();
  EXPECT_EQ(companion.cancels, 1);
  EXPECT_FALSE(calledInClick);
  // The same panel object stays; only its approval block is removed once the title is cleared.
  EXPECT_EQ(panel->approvalBlock(), nullptr) << "the block leaves with the approval";
  // Without the approval block the expanded window is back to 264.
  EXPECT_EQ(frame().height(), 264);

  // A new title brings a new approval block, so its accept button exists again.
  companion.setPendingApprovalTitle(QStringLiteral("Again"));
  drainEvents();
  panel->acceptButton()->click();
  drainEvents();
  EXPECT_EQ(companion.accepts, 1);
  panel->newChatButton()->click();
  drainEvents();
  EXPECT_EQ(companion.newChats, 1);

  int settings = 0;
  // The settings button reaches this callback on the controller, not the companion.
  controller->onOpenSettings = [&] { ++settings; };
  panel->settingsButton()->click();
  drainEvents();
  EXPECT_EQ(settings, 1);
  controller->view()->expandedPanel()->collapseButton()->click();
  // The collapse button is queued like the others: still expanded until events run.
  EXPECT_TRUE(controller->isExpanded());
  drainEvents();
  EXPECT_FALSE(controller->isExpanded());
}

TEST_F(ToolbarControllerTest, TheHeaderReadsTheWorkingTextInOneShortenedLine) {
  make();
  companion.setTurn(QUuid::createUuid());
  // A tool text too long for one line, with markup inside it.
  const QString tool = QStringLiteral("Running a very long tool name that goes on and on <i>and</i> on until the end");
  companion.setRunStatus(S::working(tool));
  drainEvents();
  KestrinExpandedPanel* panel = controller->view()->expandedPanel();
  ASSERT_NE(panel, nullptr);
  // The label keeps the full text; only what it shows is shortened.
  EXPECT_EQ(panel->statusText()->text(), tool);
  const QString shown = panel->statusText()->shownText();
  // The shortened text holds the horizontal ellipsis in its middle, keeping both its start and its
  // end.
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Running"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("end"))) << shown.toStdString();
}

// The view alone, with its own actions, for the reactions that end typing and the head's moves.
class ToolbarViewTest : public ::testing::Test {
 protected:
  void make() {
    KestrinToolbarActions actions;
    actions.toggleExpansion = [this] { ++toggles; };
    actions.endTextEditing = [this] { ++ends; };
    view = std::make_unique<KestrinToolbarView>(companion, expansion, actions, clock, driver,
                                                IslandSideScheduler([](double, double) { return 30.0; }));
    // The island is 208 by 38 in a 260-wide view, so it spans 26 to 234, as in the hit-rect test.
    expansion.setIslandSize(QSizeF(208, 38));
    view->resize(260, 78);
    view->show();
  }

  ManualClock clock;
  KestrinManualAnimationDriver driver;
  FakeCompanionModel companion;
  KestrinToolbarExpansionState expansion;
  std::unique_ptr<KestrinToolbarView> view;
  int toggles = 0;
  int ends = 0;
};

TEST_F(ToolbarViewTest, TypingEndsWhenListeningStartsOrThePanelCollapses) {
  make();
  view->setComposerText(QStringLiteral("half a request"));
  view->setFocusedField(PanelField::composer());
  // Starting to listen ends typing at once through the endTextEditing action and clears focus, but
  // keeps the draft.
  companion.setRunStatus(S::listening());
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(view->focusedField(), std::nullopt);
  EXPECT_EQ(view->composerText(), QStringLiteral("half a request"));

  expansion.setExpanded(true);
  const QUuid a = QUuid::createUuid();
  view->setEditingEntry(a, QStringLiteral("edit"));
  // Collapsing ends the entry edit and clears its ID; the composer draft survives.
  expansion.setExpanded(false);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(view->editingEntryID(), std::nullopt);
  EXPECT_EQ(view->composerText(), QStringLiteral("half a request"));
}

TEST_F(ToolbarViewTest, AnEntryEditEndsWhenTheEntryChangesOrTheAssistantAnswers) {
  make();
  const QUuid a = QUuid::createUuid();
  companion.setEditableUserEntryID(a);
  view->setFocusedField(PanelField::composer());
  // Changing the editable entry while no entry is being edited calls nothing.
  companion.setEditableUserEntryID(QUuid::createUuid());
  EXPECT_EQ(ends, 0) << "no entry is being edited";
  companion.setTurn(QUuid::createUuid());
  EXPECT_EQ(ends, 0);
  companion.setTurn(std::nullopt);

  view->setEditingEntry(a, QStringLiteral("x"));
  // Losing the edited entry's editability ends the edit.
  companion.setEditableUserEntryID(std::nullopt);
  EXPECT_EQ(ends, 1);
  view->setEditingEntry(a, QStringLiteral("x"));
  // A new turn, the assistant answering, ends an entry edit too.
  companion.setTurn(QUuid::createUuid());
  EXPECT_EQ(ends, 2);
}

TEST_F(ToolbarViewTest, TheHeadChangesSidesOnReturnToIdleAndAfterItsDelay) {
  make();
  EXPECT_EQ(view->headSide(), IslandSide::left);
  ASSERT_TRUE(view->head()->isVisible());
  driver.settle();
  // The idle head on the left sits 4 pixels in from the edge.
  EXPECT_EQ(view->head()->geometry(), QRect(4, 0, 34, 38));
  clock.advance(30s);
  EXPECT_EQ(view->headSide(), IslandSide::right) << "the delay passed while idle";
  driver.settle();
  // On the right: 260 - 4 - 34 = 222.
  EXPECT_EQ(view->head()->geometry(), QRect(222, 0, 34, 38));

  // 20 of the 30 seconds pass, then work starts, which hides the head and brings the tray.
  clock.advance(20s);
  companion.setRunStatus(S::working(QStringLiteral("Thinking…")));
  EXPECT_FALSE(view->head()->isVisible());
  ASSERT_NE(view->trayContent(), nullptr);
  // 40 seconds since the last switch, yet it stays: leaving idle stopped the pending switch.
  clock.advance(20s);
  EXPECT_EQ(view->headSide(), IslandSide::right) << "the switch was cancelled";
  companion.setRunStatus(S::finished(true));
  EXPECT_EQ(view->headSide(), IslandSide::right) << "finished is not a return to idle";
  EXPECT_TRUE(view->head()->isVisible());
  companion.setRunStatus(S::idle());
  // Returning to idle switches the head over at once and starts a new 30-second delay.
  EXPECT_EQ(view->headSide(), IslandSide::left);
  clock.advance(29s);
  EXPECT_EQ(view->headSide(), IslandSide::left) << "a fresh delay";
  clock.advance(1s);
  EXPECT_EQ(view->headSide(), IslandSide::right);
}

TEST_F(ToolbarViewTest, HoveringTheIslandMovesTheHeadFurtherOut) {
  make();
  driver.settle();
  EXPECT_EQ(view->head()->geometry().left(), 4);
  // (130, 10) lies inside the island, which spans 26 to 234.
  QMouseEvent move(QEvent::MouseMove, QPointF(130, 10), view->mapToGlobal(QPointF(130, 10)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &move);
  EXPECT_TRUE(view->isHeadHovered());
  driver.settle();
  // Hovered, the head moves from 4 to 0, the edge position that islandHitRects uses.
  EXPECT_EQ(view->head()->geometry().left(), 0);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view.get(), &leave);
  driver.settle();
  // Leaving the view unhovers the head, and it springs back to 4.
  EXPECT_EQ(view->head()->geometry().left(), 4);
}

TEST_F(ToolbarViewTest, TheTrayShowsWhatTheAssistantDoes) {
  make();
  companion.setAudioLevel(0.9);
  companion.setRunStatus(S::listening());
  auto* bars = dynamic_cast<IslandListeningBarsView*>(view->trayContent());
  ASSERT_NE(bars, nullptr);
  // While listening the bars follow the companion's audio level.
  EXPECT_DOUBLE_EQ(bars->audioPowerLevel(), 0.9);
  EXPECT_FALSE(bars->calmShimmer());
  companion.setRunStatus(S::transcribing());
  bars = dynamic_cast<IslandListeningBarsView*>(view->trayContent());
  ASSERT_NE(bars, nullptr);
  EXPECT_TRUE(bars->calmShimmer());
  // Transcribing shows the bars in a calm shimmer at a fixed 0.08 level.
  EXPECT_DOUBLE_EQ(bars->audioPowerLevel(), 0.08);
  companion.setAudioLevel(0.7);
  EXPECT_DOUBLE_EQ(bars->audioPowerLevel(), 0.08) << "calm whatever the level";
  companion.setRunStatus(S::working(QStringLiteral("Thinking…")));
  // A guarded pointer, so the test can tell whether the working tray content was destroyed.
  QPointer<QWidget> working = view->trayContent();
  ASSERT_NE(dynamic_cast<IslandScanningEyesView*>(working.data()), nullptr);
  companion.setRunStatus(S::needsApproval(QStringLiteral("ok?")));
  // The status change to approval replaced the content with a new scanning view even though the
  // type is the same.
  EXPECT_TRUE(working.isNull()) << "a new instance for the approval";
  EXPECT_NE(dynamic_cast<IslandScanningEyesView*>(view->trayContent()), nullptr);

  // The tray button toggles after the click.
  driver.settle();
  QWidget* tray = view->tray();
  ASSERT_NE(tray, nullptr);
  // (60, 20) is taken inside the tray's own coordinates.
  click(tray, QPoint(60, 20));
  EXPECT_EQ(toggles, 0);
  drainEvents();
  EXPECT_EQ(toggles, 1);
}

TEST_F(ToolbarViewTest, TheIslandsCornersFollowTheSpringsWithOrWithoutACompositor) {
  for (const bool compositing : {false, true}) {
    SCOPED_TRACE(compositing ? "with a compositor" : "without a compositor");
    // The status is set before make() so each fresh view starts idle.
    companion.setRunStatus(S::idle());
    make();
    view->setCompositing(compositing);
    driver.settle();
    // Idle with the head on the left: square where the head joins.
    EXPECT_EQ(view->islandBottomLeftRadius(), 0);
    EXPECT_EQ(view->islandBottomRightRadius(), 14);

    companion.setRunStatus(S::working(QStringLiteral("Thinking…")));
    // 60 ms into the spring the corner is between square and fully round.
    driver.advance(60ms);
    EXPECT_GT(view->islandBottomLeftRadius(), 1) << "the corner rounds with the activity's spring";
    EXPECT_LT(view->islandBottomLeftRadius(), 13);
    driver.settle();
    EXPECT_EQ(view->islandBottomLeftRadius(), 14);

    // A finished run brings the head back on its side, and the corner squares as it comes.
    companion.setRunStatus(S::finished(true));
    driver.advance(60ms);
    EXPECT_GT(view->islandBottomLeftRadius(), 1);
    EXPECT_LT(view->islandBottomLeftRadius(), 13);
    driver.settle();
    EXPECT_EQ(view->islandBottomLeftRadius(), 0);
    // Each iteration builds a new view, so the old one is dropped before the next setup.
    view.reset();
  }
}

TEST_F(ToolbarViewTest, WithACompositorTheHeadTheTrayAndThePanelFade) {
  struct Case {
    bool compositing;
    bool fades;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.compositing ? "with a compositor" : "without a compositor");
    companion.setRunStatus(S::idle());
    // Clears any approval so each iteration starts from the same companion state.
    companion.setPendingApprovalTitle(std::nullopt);
    make();
    view->setCompositing(c.compositing);
    driver.settle();
    ASSERT_TRUE(view->head()->isVisible());
    EXPECT_EQ(view->headOpacity(), 1);

    // Working: the head leaves and the tray comes down out of the island.
    companion.setRunStatus(S::working(QStringLiteral("Thinking…")));
    // 50 ms into the transition: with a compositor both opacities are part way.
    driver.advance(50ms);
    if (c.fades) {
      EXPECT_TRUE(view->head()->isVisible()) << "the head fades out";
      EXPECT_GT(view->headOpacity(), 0.05);
      EXPECT_LT(view->headOpacity(), 0.95);
      EXPECT_GT(view->trayOpacity(), 0.05);
      EXPECT_LT(view->trayOpacity(), 0.95);
    } else {
      EXPECT_FALSE(view->head()->isVisible()) << "nothing can fade: the head goes at once";
      // Without a compositor the tray is fully opaque from its first frame.
      EXPECT_EQ(view->trayOpacity(), 1);
    }
    driver.settle();
    EXPECT_FALSE(view->head()->isVisible());
    EXPECT_EQ(view->trayOpacity(), 1);

    // Expanding: the panel moves in while it fades in.
    expansion.setExpanded(true);
    // The panel exists 50 ms after expanding, and only with a compositor is it part way faded in.
    driver.advance(50ms);
    ASSERT_NE(view->expandedPanel(), nullptr);
    if (c.fades) {
      EXPECT_GT(view->panelOpacity(), 0.05);
      EXPECT_LT(view->panelOpacity(), 0.95);
    } else {
      EXPECT_EQ(view->panelOpacity(), 1);
    }
    driver.settle();
    EXPECT_EQ(view->panelOpacity(), 1);
    expansion.setExpanded(false);
    driver.settle();

    // Back to idle: the head comes out again, fading in.
    companion.setRunStatus(S::idle());
    // 40 ms after returning to idle the head is visible again; its opacity shows whether it fades.
    driver.advance(40ms);
    EXPECT_TRUE(view->head()->isVisible());
    if (c.fades) {
      EXPECT_LT(view->headOpacity(), 0.95);
    } else {
      EXPECT_EQ(view->headOpacity(), 1);
    }
    driver.settle();
    EXPECT_EQ(view->headOpacity(), 1);
    view.reset();
  }
}

// The view drawn over a clear picture, children included.
QImage drawn(QWidget& view) {
  // A premultiplied image filled with transparent, so any pixel the view does not paint keeps
  // alpha 0.
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // An empty region renders the whole widget, with its children drawn over it.
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST_F(ToolbarViewTest, ShadowsAreCastOnlyWhereACompositorBlendsThem) {
  // Points beside and below the pieces, where only their shadows can fall: beside the island
  // (right of it, clear of the head on the left), below the head, and beside the tray.
  struct Spot {
    const char* what;
    QPoint at;
    bool working;
  };
  // Each spot is just outside a piece: x 236 is right of the island's 234 edge, y 41 is below the
  // 38-high head, and the tray spot needs the working status to show the tray.
  const Spot spots[] = {
      {"beside the island", QPoint(236, 30), false},
      {"below the head", QPoint(20, 41), false},
      {"beside the tray", QPoint(62, 60), true},
  };
  for (const bool compositing : {false, true}) {
    for (const Spot& spot : spots) {
      SCOPED_TRACE(std::string(spot.what) + (compositing ? ", with a compositor" : ", without a compositor"));
      companion.setRunStatus(spot.working ? S::working(QStringLiteral("Thinking…")) : S::idle());
      make();
      view->setCompositing(compositing);
      driver.settle();
      const QColor c = drawn(*view).pixelColor(spot.at);
      if (compositing) {
        // A shadow is partly transparent: more than 8 but less than 120 alpha.
        EXPECT_GT(c.alpha(), 8) << "a shadow falls there";
        EXPECT_LT(c.alpha(), 120) << "soft, not solid";
        // The shadow is near black: the three channels together stay under 30.
        EXPECT_LT(c.red() + c.green() + c.blue(), 30) << "black";
      } else {
        // Without a compositor no shadow is painted, so the pixel keeps the image's transparent
        // fill.
        EXPECT_EQ(c.alpha(), 0) << "nothing is painted outside the shapes";
      }
      view.reset();
    }
  }
}

TEST_F(ToolbarViewTest, WithoutAnIslandSizeTheIslandFillsTheFallback) {
  KestrinToolbarActions actions;
  // Built without a side scheduler and with no island size set on the expansion state.
  view = std::make_unique<KestrinToolbarView>(companion, expansion, actions, clock, driver);
  view->resize(250, 64);
  // The fallback island is 198 by 24, centred in 250: (250 - 198) / 2 = 26.
  EXPECT_EQ(view->islandRect(), QRectF(26, 0, 198, 24));
  expansion.setIslandSize(QSizeF(300, 30));
  // A 300-wide island in a 250-wide view is cut to the view's width and starts at 0; its height of
  // 30 is kept.
  EXPECT_EQ(view->islandRect(), QRectF(0, 0, 250, 30));
}

}  // namespace
}  // namespace kestrin::test
