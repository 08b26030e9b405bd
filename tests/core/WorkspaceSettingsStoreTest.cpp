/*
 * Tests that WorkspaceSettingsStore keeps the chosen workspace path in a defaults store under
 * "selectedWorkspacePath" and judges the folder on disk again at every status read. The first test
 * writes the choice, syncs the INI file, then builds a fresh IniDefaultsStore and store over the
 * same file to act as the next launch. The other tests use an in-memory store to check that
 * unusable paths are reported as missing and that a non-text stored value is removed when the
 * store is built.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/stores/WorkspaceSettingsStore.h"
#include "platform/system/IniDefaultsStore.h"

namespace kestrin {
namespace {

using Kind = WorkspaceSelectionStatus::Kind;

TEST(WorkspaceSettingsStore, ChoiceIsPersistedAndCheckedOnEveryRead) {
  QTemporaryDir dir;
  const QString ini = dir.path() + "/Kestrin.ini";
  const QString folder = dir.path() + "/project";
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    IniDefaultsStore defaults(ini);
    WorkspaceSettingsStore store(defaults);
    EXPECT_EQ(store.selectedWorkspacePath(), std::nullopt);
    EXPECT_EQ(store.selectedWorkspaceStatus(), WorkspaceSelectionStatus{});
    EXPECT_FALSE(store.canOpenSelectedWorkspace());

    int published = 0;
    QObject::connect(&store, &WorkspaceSettingsStore::selectedWorkspacePathChanged, [&] { ++published; });
    // The trailing slash is kept verbatim in both the stored value and the reported status.
    store.setSelectedWorkspacePath(folder + "/");  // stored as given
    EXPECT_EQ(published, 1);
    EXPECT_EQ(defaults.stringValue("selectedWorkspacePath"), folder + "/");
    EXPECT_EQ(store.selectedWorkspaceStatus(), (WorkspaceSelectionStatus{Kind::selected, folder + "/"}));
    EXPECT_TRUE(store.canOpenSelectedWorkspace());
    // Sync writes the file before this scope ends, so the next IniDefaultsStore over the same path
    // reads the choice.
    defaults.sync();
  }
  {
    // The next launch finds the choice; the folder was deleted meanwhile.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    IniDefaultsStore defaults(ini);
    WorkspaceSettingsStore store(defaults);
    // The status is worked out at each read: it is missing after the folder is deleted and becomes
    // selected again once it is recreated, with no new set call.
    EXPECT_EQ(store.selectedWorkspaceStatus(), (WorkspaceSelectionStatus{Kind::missing, folder + "/"}));
    EXPECT_FALSE(store.canOpenSelectedWorkspace());
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(store.selectedWorkspaceStatus().kind, Kind::selected);

    // Clearing the choice removes the key instead of storing an empty value.
    store.setSelectedWorkspacePath(std::nullopt);
    EXPECT_FALSE(defaults.contains("selectedWorkspacePath"));
    defaults.sync();
  }
  IniDefaultsStore defaults(ini);
  EXPECT_EQ(WorkspaceSettingsStore(defaults).selectedWorkspacePath(), std::nullopt);
}

TEST(WorkspaceSettingsStore, StatusOfUnusablePaths) {
  QTemporaryDir dir;
  QFile file(dir.path() + "/file.txt");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  MemoryDefaultsStore defaults;
  WorkspaceSettingsStore store(defaults);
  // A regular file, a path that does not exist and an empty string are each expected to report
  // missing with the path echoed back.
  for (const QString& path : {file.fileName(), dir.path() + "/nothing", QString()}) {
    store.setSelectedWorkspacePath(path);
    EXPECT_EQ(store.selectedWorkspaceStatus(), (WorkspaceSelectionStatus{Kind::missing, path})) << path.toStdString();
  }
}

TEST(WorkspaceSettingsStore, NonTextValueIsDroppedAtStart) {
  MemoryDefaultsStore defaults;
  // A non-text value is expected to read as no choice and to be deleted from the defaults when the
  // store is built.
  defaults.setValue("selectedWorkspacePath", 42);
  WorkspaceSettingsStore store(defaults);
  EXPECT_EQ(store.selectedWorkspacePath(), std::nullopt);
  EXPECT_FALSE(defaults.contains("selectedWorkspacePath"));
}

}  // namespace
}  // namespace kestrin
