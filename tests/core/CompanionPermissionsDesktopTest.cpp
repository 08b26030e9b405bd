// The coordinator's permission poll and screen-content request against the real checks, inside
// the headless desktop session.

#include "core/CompanionManagerFixture.h"
#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin::test {
namespace {

class CompanionPermissionsDesktopTest : public CompanionManagerFixture {
 protected:
  CompanionManager& makeReal() {
    CompanionManager::Collaborators c = baseCollaborators();
    c.permissions = &checker;
    manager = std::make_unique<CompanionManager>(std::move(c));
    return *manager;
  }
  LinuxPermissionChecker checker;
};

TEST_F(CompanionPermissionsDesktopTest, StartReadsTheSessionsPermissionsAndStartsTheMonitor) {
  makeReal().start();
  ASSERT_TRUE(runUntil([this] { return printed.size() >= 2; }));
  // The first read changes every flag from its initial false, so the change line comes first.
  EXPECT_EQ(printed[0], "🔑 Permissions - accessibility: true, screen: true, mic: true, screenContent: false");
  EXPECT_EQ(printed[1], "🔑 Kestrin start - accessibility: true, screen: true, mic: true, screenContent: false");
  EXPECT_TRUE(monitor.running);
  EXPECT_EQ(manager->missingPermissionNames(), QStringList{QStringLiteral("Screen Content")});
  EXPECT_TRUE(defaults.boolValue(SettingsKeys::screenRecordingConfirmed.key()));

  manager->requestScreenContentPermission();
  ASSERT_TRUE(runUntil([this] { return !manager->isRequestingScreenContent(); }));
  EXPECT_TRUE(manager->hasScreenContentPermission());
  EXPECT_TRUE(manager->allPermissionsGranted());
  EXPECT_EQ(printed.back(), "🔑 Screen content capture result - width: 320, height: 240, didCapture: true");
  EXPECT_TRUE(defaults.boolValue(SettingsKeys::screenContentPermission.key()));
  manager->stop();
  EXPECT_FALSE(monitor.running);
}

}  // namespace
}  // namespace kestrin::test
