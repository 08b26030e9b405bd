// The wait for a page an application was just asked to show, on the real accessibility bus: a
// window that shows the empty frame a browser shows before its page (kestrin-page-fixture). Only a
// page that was asked for is waited for; while it is, every other request goes on; a stop ends the
// wait; and a wait that ran out is not waited again. The application is asked for its relations
// once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stop_token>

#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/accessibility/DesktopPageRequests.h"
#include "support/FixtureApp.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Read = DesktopApplicationRead;

// Far beyond any bound of these tests: a wait that holds up anything shows as a request that does
// not finish in time.
constexpr auto kPageLoadLimit = 120s;

AtspiAccessibilityService& service() {
  static auto s = [] {
    AtspiAccessibilityService::Options options;
    options.pageLoadLimit = kPageLoadLimit;
    // The fixtures join while the service runs: each is asked as it joins, and then only by what
    // the tests do.
    options.joinedWakeSpan = std::chrono::milliseconds(0);
    auto made = std::make_unique<AtspiAccessibilityService>(options);
    EXPECT_TRUE(test::runTask(made->start({})));
    return made;
  }();
  return *s;
}

bool holdsTitle(const DesktopUINode& node, const QString& title) {
  if (node.title == title) return true;
  for (const auto& child : node.children) {
    if (holdsTitle(child, title)) return true;
  }
  return false;
}

bool showsPageButton(const Read& read) {
  return read.walk.root && holdsTitle(*read.walk.root, QStringLiteral("Page button"));
}

class PageWaitDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page.waitForLine(QStringLiteral("ready"), 20s));
    ASSERT_TRUE(other.waitForLine(QStringLiteral("ready"), 20s));
    // Both are on the bus and answer before a test begins.
    ASSERT_EQ(read(QStringLiteral("kestrin-page-fixture")).status, Read::Status::ok);
    ASSERT_EQ(read(QStringLiteral("kestrin-gtk-fixture")).status, Read::Status::ok);
  }
  void TearDown() override {
    if (const auto request = DesktopPageRequests::shared().pendingFor(pid())) DesktopPageRequests::shared().settle(*request);
  }

  static Read read(const QString& app, std::stop_token token = {}) {
    return test::runTask(service().readApplication(app, token), 30s);
  }
  pid_t pid() const { return static_cast<pid_t>(page.pid()); }
  void askForPage(DesktopPageRequests::TimePoint at = std::chrono::steady_clock::now()) {
    DesktopPageRequests::shared().handedOver(pid(), at);
  }

  test::FixtureApp page{test::fixturePath("kestrin-page-fixture")};
  test::FixtureApp other{test::fixturePath("kestrin-gtk-fixture")};
};

TEST_F(PageWaitDesktopTest, AnEmptyFrameNobodyAskedAPageOfIsNotWaitedFor) {
  const Read first = read(QStringLiteral("kestrin-page-fixture"));
  EXPECT_EQ(first.status, Read::Status::ok);
  EXPECT_FALSE(showsPageButton(first));
}

TEST_F(PageWaitDesktopTest, APageAskedForIsWaitedForWhileEveryOtherRequestGoesOn) {
  askForPage();
  auto waiting = test::start(service().readApplication(QStringLiteral("kestrin-page-fixture"), {}));
  // Another application's snapshot and the focus lookup dictation makes are answered meanwhile.
  EXPECT_EQ(read(QStringLiteral("kestrin-gtk-fixture")).status, Read::Status::ok);
  EXPECT_TRUE(test::runToEnd(service().focusedElement({}), 30s).has_value());
  EXPECT_FALSE(waiting->done) << "the empty frame was not waited for";

  page.send(QStringLiteral("load"));
  ASSERT_TRUE(page.waitForLine(QStringLiteral("loaded")));
  ASSERT_TRUE(test::runUntil([&] { return waiting->done; }, 30s));
  ASSERT_TRUE(waiting->value);
  EXPECT_EQ(waiting->value->status, Read::Status::ok);
  EXPECT_TRUE(showsPageButton(*waiting->value));
  // The page came: the request is answered.
  EXPECT_FALSE(DesktopPageRequests::shared().pendingFor(pid()));
}

TEST_F(PageWaitDesktopTest, AStopEndsTheWaitAndNothingWaitsBehindIt) {
  askForPage();
  std::stop_source stop;
  auto waiting = test::start(service().readApplication(QStringLiteral("kestrin-page-fixture"), stop.get_token()));
  // Queued behind the first read of the page: once it is answered, the page is being waited for.
  EXPECT_EQ(read(QStringLiteral("kestrin-gtk-fixture")).status, Read::Status::ok);
  ASSERT_FALSE(waiting->done);

  stop.request_stop();
  ASSERT_TRUE(test::runUntil([&] { return waiting->done; }, 10s));
  ASSERT_TRUE(waiting->value);
  EXPECT_EQ(waiting->value->status, Read::Status::cancelled);
  // The worker is free at once: another application's snapshot is not held up by the page.
  auto after = test::finish(service().readApplication(QStringLiteral("kestrin-gtk-fixture"), {}), 30s);
  ASSERT_TRUE(after->done) << "a snapshot waited behind the stopped page wait";
  EXPECT_EQ(after->value->status, Read::Status::ok);
  // The page was never seen: it is still awaited.
  EXPECT_TRUE(DesktopPageRequests::shared().pendingFor(pid()));
}

TEST_F(PageWaitDesktopTest, APageWaitedOutIsNotWaitedForAgain) {
  // Asked for so long ago that the wait has only a moment left.
  askForPage(std::chrono::steady_clock::now() - kPageLoadLimit + 500ms);
  const Read waitedOut = read(QStringLiteral("kestrin-page-fixture"));
  EXPECT_EQ(waitedOut.status, Read::Status::ok);
  EXPECT_FALSE(showsPageButton(waitedOut));
  EXPECT_FALSE(DesktopPageRequests::shared().pendingFor(pid()));
  EXPECT_EQ(read(QStringLiteral("kestrin-page-fixture")).status, Read::Status::ok);
}

// Chromium turns on its pages for a client that asks for relations; every other application is
// asked once too, and never at each snapshot (an application that does not answer would hold up
// every snapshot of it until the call's time limit).
TEST_F(PageWaitDesktopTest, AnApplicationIsAskedForItsRelationsOnce) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(QStringLiteral("kestrin-page-fixture")).status, Read::Status::ok);
  page.send(QStringLiteral("ping"));
  ASSERT_TRUE(page.waitForLine(QStringLiteral("pong")));
  EXPECT_EQ(page.lines().count(QStringLiteral("relations asked")), 1) << page.lines().join(u'|').toStdString();
}

}  // namespace
}  // namespace kestrin
