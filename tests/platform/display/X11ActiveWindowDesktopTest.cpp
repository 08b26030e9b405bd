// The frontmost application from the window manager's point of view, in the headless session.

#include <gtest/gtest.h>

#include "support/FixtureApp.h"
#include "platform/display/X11ActiveWindow.h"

namespace kestrin {
namespace {

using test::FixtureApp;
using test::fixturePath;

TEST(X11ActiveWindow, OwnWindowsNeverCountAsFrontmost) {
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  FixtureApp qt(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(qt.waitForLine(QStringLiteral("ready")));
  ASSERT_TRUE(test::runUntil([&] { return x11.frontmostPid(0) == qt.pid(); }));
  FixtureApp gtk(fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(gtk.waitForLine(QStringLiteral("ready")));
  // The window manager activates the newest window.
  ASSERT_TRUE(test::runUntil([&] { return x11.frontmostPid(0) == gtk.pid(); }));
  // Seen from the GTK process, the frontmost application is the topmost window of another one.
  // The window manager may clear _NET_ACTIVE_WINDOW for a moment while it settles, so poll.
  EXPECT_TRUE(test::runUntil([&] { return x11.frontmostPid(static_cast<pid_t>(gtk.pid())) == static_cast<pid_t>(qt.pid()); }));
  EXPECT_TRUE(test::runUntil([&] {
    const auto active = x11.activeWindow();
    return active && x11.windowPid(*active) == static_cast<pid_t>(gtk.pid());
  }));
  EXPECT_FALSE(x11.windowPid(0));
}

}  // namespace
}  // namespace kestrin
