// The face over time: which face each run status gets, the shapes' geometry, the blink, the
// glance and the listening mouth on a manual clock, and that still faces hold no timer.

#include <gtest/gtest.h>

#include "fakes/ui/FakeFaceCompanionModel.h"
#include "support/ManualClock.h"
#include "ui/face/KestrinFaceAnimator.h"
#include "ui/face/KestrinFaceShapes.h"
#include "ui/face/KestrinFaceView.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using E = KestrinFaceExpression;

TEST(FaceExpression, EachRunStatusGetsItsFace) {
  const struct {
    KestrinRunStatus status;
    E expected;
  } cases[] = {
      {KestrinRunStatus::idle(), E::neutral},
      {KestrinRunStatus::listening(), E::listening},
      {KestrinRunStatus::transcribing(), E::working},
      {KestrinRunStatus::working(QStringLiteral("Thinking\u2026")), E::working},
      {KestrinRunStatus::working(QStringLiteral("Running git status")), E::working},
      {KestrinRunStatus::needsApproval(QStringLiteral("Run rm -rf build?")), E::questioning},
      {KestrinRunStatus::finished(true), E::happy},
      {KestrinRunStatus::finished(false), E::sad},
  };
  for (const auto& c : cases)
    EXPECT_EQ(faceExpressionFor(c.status), c.expected) << c.status.description().toStdString();
}

TEST(FaceShapes, TheListeningMouthOpensWithTheLevelWithinItsBounds) {
  const QRectF frame(100, 50, 20, 12);  // midY 56
  const QRectF silent = KestrinFaceShapes::listeningMouthEllipse(frame, 0);
  EXPECT_NEAR(silent.width(), 8.8, 1e-9);
  EXPECT_NEAR(silent.height(), 3, 1e-9);
  EXPECT_NEAR(silent.center().x(), frame.center().x(), 1e-9);
  EXPECT_NEAR(silent.top(), 55, 1e-9);  // one point above the middle
  const QRectF full = KestrinFaceShapes::listeningMouthEllipse(frame, 1);
  EXPECT_NEAR(full.width(), 13.6, 1e-9);  // 68 % of the width
  EXPECT_NEAR(full.height(), 10, 1e-9);
  EXPECT_EQ(KestrinFaceShapes::listeningMouthEllipse(frame, 1.7), full);
  EXPECT_EQ(KestrinFaceShapes::listeningMouthEllipse(frame, -0.2), silent);
}

TEST(FaceShapes, CurvesRunAcrossTheirFrameWithTheControlPointWhereTheFaceNeedsIt) {
  const QRectF r(0, 0, 16, 4);
  // The neutral mouth sags a little, the thinking mouth bends up, the smile hangs down.
  EXPECT_GT(KestrinFaceShapes::neutralMouth(r).pointAtPercent(0.5).y(), 2);
  EXPECT_LT(KestrinFaceShapes::thinkingMouth(r).pointAtPercent(0.5).y(), 2);
  const QRectF m(0, 0, 23, 11);
  EXPECT_EQ(KestrinFaceShapes::smile(m).pointAtPercent(0), QPointF(0, 1));
  EXPECT_GT(KestrinFaceShapes::smile(m).pointAtPercent(0.5).y(), 5);
  EXPECT_EQ(KestrinFaceShapes::sadMouth(m).pointAtPercent(1), QPointF(23, 10));
  EXPECT_LT(KestrinFaceShapes::sadMouth(m).pointAtPercent(0.5).y(), 6);
  // The happy eye arches up (negative offset), the thinking eye bends down.
  EXPECT_LT(KestrinFaceShapes::eyeArc(QRectF(0, 0, 10, 7), -5).pointAtPercent(0.5).y(), 3.5);
  EXPECT_GT(KestrinFaceShapes::eyeArc(QRectF(0, 0, 10, 6), 5).pointAtPercent(0.5).y(), 3);
}

class FaceAnimatorTest : public ::testing::Test {
 protected:
  ManualClock clock;
  KestrinFaceAnimator face{clock};

  void advance(Clock::Duration d) { clock.advance(d); }
  KestrinFaceAnimator::Frame frame() const { return face.frameAt(clock.now()); }
};

TEST_F(FaceAnimatorTest, TheNeutralFaceBlinksEveryFourSecondsAndWaitsOnOneTimerBetween) {
  face.start();
  EXPECT_EQ(clock.pending(), 1u);
  EXPECT_FALSE(face.isAnimating(clock.now()));
  advance(3999ms);
  EXPECT_FALSE(face.isBlinking());
  advance(1ms);  // 4 s
  EXPECT_TRUE(face.isBlinking());
  advance(60ms);
  EXPECT_GT(frame().blink, 0.3);
  EXPECT_LT(frame().blink, 0.7);
  advance(60ms);  // 4.12 s: shut, and opening again
  EXPECT_FALSE(face.isBlinking());
  EXPECT_NEAR(frame().blink, 1, 1e-9);
  advance(120ms);
  EXPECT_NEAR(frame().blink, 0, 1e-9);
  EXPECT_FALSE(face.isAnimating(clock.now()));
  EXPECT_EQ(clock.pending(), 1u);
  // The next blink comes 4 s after the last one ended.
  advance(4000ms - 121ms);
  EXPECT_FALSE(face.isBlinking());
  advance(1ms);  // 8.12 s
  EXPECT_TRUE(face.isBlinking());
}

TEST_F(FaceAnimatorTest, TheWorkingFaceGlancesRightAndLeftAndBlinksAtTheEndOfEverySecondCycle) {
  face.setExpression(E::working);
  face.start();
  EXPECT_EQ(face.workingLookOffset(), 2.6);
  EXPECT_NEAR(frame().lookOffset, -2.6, 1e-9);  // it starts from the left and eases over
  advance(575ms);
  EXPECT_NEAR(frame().lookOffset, 0, 1e-6);
  EXPECT_TRUE(face.isAnimating(clock.now()));
  advance(575ms);  // 1.15 s
  EXPECT_NEAR(frame().lookOffset, 2.6, 1e-9);
  EXPECT_EQ(face.workingLookOffset(), -2.6);
  advance(1150ms);  // 2.3 s: the first cycle ends without a blink
  EXPECT_FALSE(face.isBlinking());
  EXPECT_EQ(face.workingCycles(), 1);
  EXPECT_EQ(face.workingLookOffset(), 2.6);
  advance(2300ms);  // 4.6 s: the second ends with one
  EXPECT_TRUE(face.isBlinking());
  EXPECT_EQ(face.workingCycles(), 1);
  advance(120ms);  // 4.72 s: the blink is over and the third cycle begins
  EXPECT_FALSE(face.isBlinking());
  EXPECT_EQ(face.workingCycles(), 2);
  EXPECT_EQ(face.workingLookOffset(), 2.6);
  advance(2300ms);  // the third cycle ends without a blink
  EXPECT_FALSE(face.isBlinking());
  EXPECT_EQ(face.workingCycles(), 3);
}

TEST_F(FaceAnimatorTest, TheSameExpressionKeepsTheLoopAndAnotherRestartsItFresh) {
  face.setExpression(E::working);
  face.start();
  advance(3000ms);
  EXPECT_EQ(face.workingCycles(), 1);
  face.setExpression(E::working);  // a new tool name: still working
  EXPECT_EQ(face.workingCycles(), 1);
  advance(1600ms);  // 4.6 s: the blink of the second cycle comes on time
  EXPECT_TRUE(face.isBlinking());

  face.setExpression(E::neutral);
  EXPECT_FALSE(face.isBlinking());
  EXPECT_EQ(face.workingLookOffset(), -2.6);
  face.setExpression(E::working);
  EXPECT_EQ(face.workingCycles(), 0);
  EXPECT_EQ(face.workingLookOffset(), 2.6);
  advance(4599ms);
  EXPECT_FALSE(face.isBlinking());
  advance(1ms);
  EXPECT_TRUE(face.isBlinking());
}

TEST_F(FaceAnimatorTest, ListeningStopsABlinkAtOnceAndLeavesTheEyesOpen) {
  face.start();
  advance(4050ms);
  ASSERT_TRUE(face.isBlinking());
  face.setExpression(E::listening);
  EXPECT_FALSE(face.isBlinking());
  EXPECT_EQ(clock.pending(), 0u);
  advance(120ms);
  EXPECT_EQ(frame().blink, 0);
  advance(20s);
  EXPECT_FALSE(face.isBlinking());
  EXPECT_FALSE(face.isAnimating(clock.now()));
}

TEST_F(FaceAnimatorTest, StillFacesHoldNoTimerAndAHiddenFaceStopsItsLoop) {
  face.start();
  for (E e : {E::listening, E::thinking, E::questioning, E::happy, E::sad}) {
    face.setExpression(e);
    EXPECT_EQ(clock.pending(), 0u) << faceExpressionName(e).toStdString();
    advance(30s);
    EXPECT_FALSE(face.isAnimating(clock.now()));
  }
  face.setExpression(E::working);
  EXPECT_EQ(clock.pending(), 1u);
  face.stop();
  EXPECT_EQ(clock.pending(), 0u);
  // Shown again, the loop starts from the left with a fresh count.
  face.start();
  EXPECT_EQ(face.workingCycles(), 0);
  EXPECT_EQ(clock.pending(), 1u);
}

TEST_F(FaceAnimatorTest, TheListeningMouthEasesOutToTheClampedLevel) {
  face.setExpression(E::listening);
  face.start();
  face.setAudioLevel(1.7);
  EXPECT_TRUE(face.isAnimating(clock.now()));
  advance(40ms);
  EXPECT_GT(frame().openness, 0.5);  // ease-out: past halfway at half time
  EXPECT_LT(frame().openness, 1);
  advance(40ms);
  EXPECT_EQ(frame().openness, 1);
  EXPECT_FALSE(face.isAnimating(clock.now()));
  face.setAudioLevel(-0.2);
  advance(80ms);
  EXPECT_EQ(frame().openness, 0);
}

class FaceViewTest : public ::testing::Test {
 protected:
  ManualClock clock;
};

TEST_F(FaceViewTest, FramesAreDrawnOnlyWhileSomethingMoves) {
  KestrinFaceView view(clock);
  view.resize(view.sizeHint());
  view.show();
  // Neutral between blinks: only the blink's wait is pending, no frame.
  EXPECT_FALSE(view.ticker().isTicking());
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(4000ms);
  EXPECT_TRUE(view.ticker().isTicking());
  const int before = view.ticker().framesDrawn();
  clock.advance(300ms);
  EXPECT_FALSE(view.ticker().isTicking());
  // 0.24 s of blink at 16 ms a frame.
  EXPECT_GE(view.ticker().framesDrawn() - before, 14);
  EXPECT_LE(view.ticker().framesDrawn() - before, 18);
  EXPECT_EQ(clock.pending(), 1u);

  view.setExpression(E::happy);
  clock.advance(200ms);
  EXPECT_EQ(clock.pending(), 0u);
  view.setExpression(E::working);
  EXPECT_TRUE(view.ticker().isTicking());
  view.hide();
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(FaceViewTest, TheFaceFollowsTheCompanionsStatusAndLevel) {
  test::FakeFaceCompanionModel companion;
  KestrinFaceView view(clock);
  view.followCompanion(&companion);
  view.show();
  EXPECT_EQ(view.expression(), E::neutral);
  companion.setRunStatus(KestrinRunStatus::listening());
  companion.setAudioLevel(0.6);
  EXPECT_EQ(view.expression(), E::listening);
  clock.advance(80ms);
  EXPECT_NEAR(view.currentFrame().openness, 0.6, 1e-9);
  companion.setRunStatus(KestrinRunStatus::transcribing());
  EXPECT_EQ(view.expression(), E::working);
  companion.setRunStatus(KestrinRunStatus::finished(false));
  EXPECT_EQ(view.expression(), E::sad);
  view.followCompanion(nullptr);
  companion.setRunStatus(KestrinRunStatus::idle());
  EXPECT_EQ(view.expression(), E::sad);
}

TEST_F(FaceViewTest, ScaleSetsTheSizeTheFaceAsks) {
  KestrinFaceView view(clock);
  EXPECT_EQ(view.sizeHint(), QSize(54, 26));
  view.setFaceScale(1.6);
  EXPECT_EQ(view.sizeHint(), QSize(87, 42));
}

}  // namespace
}  // namespace kestrin
