// The toolbar over the real coordinator (with fake voice and agent around it): work opens the
// panel once, an approval opens it again and grows it, and Decline in the panel reaches the
// coordinator, which answers the agent and publishes "Cancelled.".

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "core/CompanionManagerFixture.h"
#include "fakes/ui/FakeScreenProvider.h"
#include "ui/CompanionManagerCompanionModel.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"

namespace kestrin::test {
namespace {

using Decision = CodexAppServerApprovalDecision;

class ToolbarCompanionTest : public CompanionManagerFixture {};

TEST_F(ToolbarCompanionTest, TheToolbarFollowsTheCoordinator) {
  make();
  manager->start();
  drainEvents();
  FakeScreenProvider screens;
  screens.screenList = {FakeScreenProvider::plain(QStringLiteral("main"), QRectF(0, 0, 1512, 982))};
  CompanionManagerCompanionModel model(*manager);
  KestrinToolbarController controller(model, screens, clock);
  controller.show();
  EXPECT_EQ(controller.window()->geometry(), QRect(631, 0, 250, 24));

  ControlledRunner runner = startControlledRequest();
  EXPECT_TRUE(controller.isExpanded()) << "the turn's work opened the panel";
  controller.setExpanded(false);
  advance(300);
  EXPECT_EQ(controller.window()->geometry(), QRect(631, 0, 250, 64)) << "collapsed with the tray";

  auto answers = ask(approval("Run command?", "git push origin main"));
  ASSERT_TRUE(controller.isExpanded()) << "the approval opened it again";
  EXPECT_EQ(controller.window()->geometry(), QRect(526, 0, 460, 404));
  KestrinExpandedPanel* panel = controller.view()->expandedPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->declineButton(), nullptr);
  EXPECT_EQ(panel->approvalTitle()->text(), QStringLiteral("Run command?"));

  panel->declineButton()->click();
  EXPECT_TRUE(answers->empty()) << "not inside the click";
  drainEvents();
  EXPECT_EQ(*answers, std::vector<Decision>{Decision::cancel});
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("Cancelled."));
  EXPECT_EQ(panel->approvalBlock(), nullptr);
  EXPECT_EQ(controller.window()->geometry(), QRect(526, 0, 460, 264));
}

}  // namespace
}  // namespace kestrin::test
