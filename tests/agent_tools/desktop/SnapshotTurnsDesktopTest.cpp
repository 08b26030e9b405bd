// Snapshots take turns: one that waits for the page an application was just asked to show keeps
// the executor's turn until the page is there, and the next snapshot, even of another application,
// begins after it. What needs no snapshot, the focus lookup dictation makes, is answered meanwhile.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/accessibility/DesktopPageRequests.h"
#include "support/FixtureApp.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::FixtureApp;
using test::fixturePath;
using test::runTask;

// This program's one accessibility service, that would wait for a page far longer than any bound
// here: a wait that ends shows as the page having come.
std::shared_ptr<AtspiAccessibilityService> patientService() {
  static auto service = [] {
    AtspiAccessibilityService::Options options;
    options.pageLoadLimit = 120s;
    auto s = std::make_shared<AtspiAccessibilityService>(options);
    EXPECT_TRUE(runTask(s->start({})));
    return s;
  }();
  return service;
}

// Runs a snapshot to its end and notes which one it was, in the order they end.
Task<bool> noteEnd(Task<DesktopResult<DesktopSnapshotResult>> snapshot, std::shared_ptr<std::vector<QString>> ends,
                   QString label) {
  const auto result = co_await std::move(snapshot);
  ends->push_back(std::move(label));
  co_return std::holds_alternative<DesktopSnapshotResult>(result);
}

TEST(SnapshotTurnsDesktopTest, ASnapshotWaitingForAPageKeepsTheNextSnapshotWaiting) {
  AXDesktopActionExecutor executor{patientService(), [] { return true; }};
  FixtureApp page(fixturePath("kestrin-page-fixture"));
  FixtureApp other(fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(page.waitForLine(QStringLiteral("ready"), 20s));
  ASSERT_TRUE(other.waitForLine(QStringLiteral("ready"), 20s));
  // Both are on the bus and answer before the page is asked for.
  for (const QString& app : {QStringLiteral("kestrin-page-fixture"), QStringLiteral("kestrin-gtk-fixture")}) {
    ASSERT_TRUE(test::runUntil([&] { return std::holds_alternative<DesktopSnapshotResult>(runTask(executor.snapshot(app, {}))); },
                               30s))
        << app.toStdString();
  }

  const auto pid = static_cast<pid_t>(page.pid());
  DesktopPageRequests::shared().handedOver(pid, std::chrono::steady_clock::now());
  auto ends = std::make_shared<std::vector<QString>>();
  auto waiting = test::start(noteEnd(executor.snapshot(QStringLiteral("kestrin-page-fixture"), {}), ends, QStringLiteral("page")));
  auto next = test::start(noteEnd(executor.snapshot(QStringLiteral("kestrin-gtk-fixture"), {}), ends, QStringLiteral("other")));
  EXPECT_TRUE(test::runToEnd(patientService()->focusedElement({}), 30s).has_value());
  EXPECT_FALSE(waiting->done) << "the empty frame was not waited for";
  EXPECT_FALSE(next->done) << "a snapshot was answered while another waited for its page";

  page.send(QStringLiteral("load"));
  ASSERT_TRUE(page.waitForLine(QStringLiteral("loaded")));
  EXPECT_TRUE(test::runUntil([&] { return waiting->done && next->done; }, 30s));
  EXPECT_EQ(*ends, (std::vector<QString>{QStringLiteral("page"), QStringLiteral("other")}));
  EXPECT_TRUE(waiting->value.value_or(false));
  EXPECT_TRUE(next->value.value_or(false));
  if (const auto request = DesktopPageRequests::shared().pendingFor(pid)) DesktopPageRequests::shared().settle(*request);
}

}  // namespace
}  // namespace kestrin
