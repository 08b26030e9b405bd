#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "platform/system/IniDefaultsStore.h"

#include "support/FileHelpers.h"

namespace kestrin {
namespace {

using test::modeOf;
using test::readBytes;
using test::writeBytes;

// Kestrin.ini holds the workspace, the agent's path and the analytics token: owner-only, whether
// the store made it or found it.
TEST(IniDefaultsStore, TheFileAndItsFolderAreOwnerOnly) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    bool existed;
  };
  const Case cases[] = {{"made by the store", false}, {"found readable by others", true}};
  for (const Case& c : cases) {
    const QString folder = dir.path() + "/" + c.name + "/Kestrin";
    const QString path = folder + "/Kestrin.ini";
    if (c.existed) {
      writeBytes(path, "[General]\nKestrinWorkspacePath=/home/u/secret-project\n");
      ASSERT_EQ(::chmod(QFile::encodeName(folder), 0755), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(path), 0644), 0);
    }
    {
      IniDefaultsStore store(path);
      EXPECT_EQ(modeOf(folder), 0700) << c.name;
      EXPECT_EQ(modeOf(path), 0600) << c.name;
      if (c.existed) {
        EXPECT_EQ(store.stringValue("KestrinWorkspacePath"), "/home/u/secret-project") << c.name;
      }
      store.setValue("KestrinAnalyticsToken", "token");
      store.sync();
      EXPECT_EQ(modeOf(path), 0600) << c.name;
      // QSettings rewrites the file through a temporary file of its own: still owner-only.
      store.setValue("KestrinWorkspacePath", "/elsewhere");
    }
    EXPECT_EQ(modeOf(path), 0600) << c.name;
    EXPECT_TRUE(readBytes(path).contains("KestrinAnalyticsToken=token")) << c.name;
    EXPECT_TRUE(readBytes(path).contains("/elsewhere")) << c.name;
  }
}

}  // namespace
}  // namespace kestrin
