/*
 * Checks how a run status, together with whether an approval title is pending, maps to an island
 * activity. It also checks which parts of the island each activity shows, and how a scheduler
 * picks the head's side and the wait before it switches. The activity depends only on the status
 * and on a title being present, never on the title's text. showsHead and showsTray are exact
 * complements. The scheduler takes an injectable draw over a range, so the test can record the
 * range it asks for and fix the value it gets.
 */
#include <gtest/gtest.h>

#include "ui/island/KestrinIslandActivity.h"

namespace kestrin {
namespace {

using Kind = IslandActivity::Kind;

// Each status is tried four ways: with the argument omitted, with nullopt, with a title and with
// an empty title.
TEST(KestrinIslandActivityTest, EveryStatusWithAndWithoutAPendingApproval) {
  struct Case {
    KestrinRunStatus status;
    IslandActivity withoutTitle;
    IslandActivity withTitle;
  } cases[] = {
      {KestrinRunStatus::working(QStringLiteral("Thinking…")), IslandActivity::working(), IslandActivity::needsApproval()},
      {KestrinRunStatus::working(QString()), IslandActivity::working(), IslandActivity::needsApproval()},
      {KestrinRunStatus::needsApproval(QStringLiteral("Run make?")), IslandActivity::needsApproval(),
       IslandActivity::needsApproval()},
      {KestrinRunStatus::finished(true), IslandActivity::finished(true), IslandActivity::needsApproval()},
      {KestrinRunStatus::finished(false), IslandActivity::finished(false), IslandActivity::needsApproval()},
      {KestrinRunStatus::idle(), IslandActivity::idlePeek(), IslandActivity::needsApproval()},
      // Only listening wins over a pending approval.
      {KestrinRunStatus::listening(), IslandActivity::listening(), IslandActivity::listening()},
      {KestrinRunStatus::transcribing(), IslandActivity::transcribing(), IslandActivity::needsApproval()},
  };
  for (const Case& c : cases) {
    const std::string name = c.status.description().toStdString();
    EXPECT_EQ(IslandActivity::activity(c.status, std::nullopt), c.withoutTitle) << name;
    // Omitting the title must behave exactly like passing nullopt.
    EXPECT_EQ(IslandActivity::activity(c.status), c.withoutTitle) << name;
    EXPECT_EQ(IslandActivity::activity(c.status, QStringLiteral("Allow the command?")), c.withTitle) << name;
    // The title's text plays no part: an empty title is still a pending approval.
    EXPECT_EQ(IslandActivity::activity(c.status, QString()), c.withTitle) << name;
  }
}

TEST(KestrinIslandActivityTest, HeadAndTrayAreOpposites) {
  struct Case {
    IslandActivity activity;
    bool showsHead;
  } cases[] = {
      {IslandActivity::finished(true), true},  {IslandActivity::finished(false), true},
      {IslandActivity::idlePeek(), true},      {IslandActivity::listening(), false},
      {IslandActivity::transcribing(), false}, {IslandActivity::working(), false},
      {IslandActivity::needsApproval(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.activity.showsHead(), c.showsHead) << c.activity.description().toStdString();
    EXPECT_EQ(c.activity.showsTray(), !c.showsHead) << c.activity.description().toStdString();
  }
  // The success flag takes part in equality, so a successful finish and a failed one are different
  // activities.
  EXPECT_NE(IslandActivity::finished(true), IslandActivity::finished(false));
}

TEST(KestrinIslandActivityTest, HeadSideScheduler) {
  // Each return to idle flips the head to the other side.
  EXPECT_EQ(IslandSideScheduler::sideAfterReturnToIdle(IslandSide::left), IslandSide::right);
  EXPECT_EQ(IslandSideScheduler::sideAfterReturnToIdle(IslandSide::right), IslandSide::left);

  std::vector<std::pair<double, double>> ranges;
  // The injected draw records each range it is asked for and returns its low end, so every delay
  // comes out as exactly 20.
  IslandSideScheduler lowest([&ranges](double lo, double hi) {
    ranges.emplace_back(lo, hi);
    return lo;
  });
  EXPECT_EQ(lowest.nextSwitchDelay(), 20);
  EXPECT_EQ(lowest.nextSwitchDelay(), 20);
  ASSERT_EQ(ranges.size(), 2u);  // drawn afresh for every wait
  // A switch is drawn from 20 to 60.
  EXPECT_EQ(ranges[0], std::make_pair(20.0, 60.0));

  // The default scheduler uses a real random draw, so 200 samples are only checked against the
  // bounds.
  IslandSideScheduler real;
  for (int i = 0; i < 200; ++i) {
    const double d = real.nextSwitchDelay();
    EXPECT_GE(d, 20);
    EXPECT_LE(d, 60);
  }
  // A range whose ends are equal yields that value.
  EXPECT_EQ(IslandSideScheduler::uniformRandom(5, 5), 5);
}

}  // namespace
}  // namespace kestrin
