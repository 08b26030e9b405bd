// The Computer Use plug-in locator on real folders: which version wins, what is passed over, and
// the rule that the server executable must be a file no one else could have rewritten.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "agent_tools/tools/ComputerUsePluginLocator.h"
#include "support/FileHelpers.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

namespace Locator = ComputerUsePluginLocator;

class PluginLocatorTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString base() const { return dir.path() + "/computer-use"; }
  QString binary(const QString& version) const {
    return base() + "/" + version + "/" + QString::fromUtf8(Locator::kMcpBinaryRelativePath);
  }
  QString skill(const QString& version) const {
    return base() + "/" + version + "/" + QString::fromUtf8(Locator::kSkillRelativePath);
  }

  // A complete version folder: an executable server only its owner may write, and the skill.
  void install(const QString& version, bool withBinary = true, bool withSkill = true) {
    QDir().mkpath(base() + "/" + version);
    if (withBinary) {
      test::writeBytes(binary(version), "#!/bin/sh\nexit 0\n");
      chmod(binary(version), 0755);
    }
    if (withSkill) test::writeBytes(skill(version), "# Computer Use\n");
  }
  static void chmod(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
  }
  std::optional<QString> located() const {
    const auto installation = Locator::locate(base());
    if (!installation) return std::nullopt;
    return installation->version;
  }
};

TEST_F(PluginLocatorTest, ReportsTheThreePathsOfTheHighestVersion) {
  install("1.2.3");
  const auto installation = Locator::locate(base());
  ASSERT_TRUE(installation);
  EXPECT_EQ(*installation, (ComputerUsePluginInstallation{"1.2.3", base() + "/1.2.3", binary("1.2.3"), skill("1.2.3")}));
  EXPECT_TRUE(installation->mcpBinaryPath.endsWith(
      "/1.2.3/Codex Computer Use.app/Contents/SharedSupport/SkyComputerUseClient.app/Contents/MacOS/SkyComputerUseClient"));
  EXPECT_TRUE(installation->skillPath.endsWith("/1.2.3/skills/computer-use/SKILL.md"));
}

TEST_F(PluginLocatorTest, PicksTheHighestVersionByNumericOrder) {
  struct Case {
    QStringList folders;
    QString expected;
  };
  const QString nines = QString(200, u'9');  // far beyond any integer type
  const Case cases[] = {
      {{"1.9.0", "1.10.0"}, "1.10.0"},
      {{"1.10.0", "1.9.0", "1.2.0"}, "1.10.0"},
      {{"2.0.0", "10.0.0", "9.99.99"}, "10.0.0"},
      {{"1.2", "1.2.1"}, "1.2.1"},
      {{"1.0.0", "1.0.0-beta"}, "1.0.0-beta"},
      // Long digit runs compare by length, then digit by digit; leading zeros do not count.
      {{"1." + nines, "1." + QString(199, u'9') + "8", "2"}, "2"},
      {{"1." + nines + "8", "1." + nines + "9", "1." + nines}, "1." + nines + "9"},
      {{"1." + QString(30, u'0') + "7", "1.6"}, "1." + QString(30, u'0') + "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.left(40).toStdString());
    QDir(base()).removeRecursively();
    for (const QString& folder : c.folders) install(folder);
    EXPECT_EQ(located(), c.expected);
  }
}

TEST_F(PluginLocatorTest, IgnoresHiddenFoldersFilesAndLinks) {
  install("1.9.0");
  install(".9.9.9");  // hidden, though complete and higher
  test::writeBytes(base() + "/9.0.0", "a plain file");
  // A complete version elsewhere, reached through a link named like a higher version.
  install("elsewhere");
  ASSERT_TRUE(QDir().rename(base() + "/elsewhere", dir.path() + "/elsewhere"));
  ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/elsewhere").constData(),
                      QFile::encodeName(base() + "/99.0.0").constData()),
            0);
  EXPECT_EQ(located(), "1.9.0");
}

TEST_F(PluginLocatorTest, AnIncompleteNewestVersionMeansNoPlugin) {
  install("1.9.0");
  install("1.10.0", /*withBinary=*/true, /*withSkill=*/false);
  EXPECT_EQ(Locator::locate(base()), std::nullopt);

  QDir(base()).removeRecursively();
  install("1.9.0");
  install("1.10.0", /*withBinary=*/false, /*withSkill=*/true);
  EXPECT_EQ(Locator::locate(base()), std::nullopt);
}

TEST_F(PluginLocatorTest, NothingToFindIsNoError) {
  EXPECT_EQ(Locator::locate(base()), std::nullopt);  // no base folder
  ASSERT_TRUE(QDir().mkpath(base()));
  EXPECT_EQ(Locator::locate(base()), std::nullopt);  // empty
  test::writeBytes(base() + "/1.0.0", "not a folder");
  EXPECT_EQ(Locator::locate(base()), std::nullopt);
  EXPECT_EQ(Locator::locate(dir.path() + "/computer-use/1.0.0"), std::nullopt);  // the base is a file
}

TEST_F(PluginLocatorTest, TheServerMustBeAnExecutableNoOneElseCanWrite) {
  struct Case {
    const char* name;
    mode_t mode;
    bool offered;
  };
  const Case cases[] = {
      {"owner rwx, others r-x", 0755, true},
      {"owner only", 0700, true},
      {"group may write", 0775, false},
      {"anyone may write", 0757, false},
      {"not executable", 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(base()).removeRecursively();
    install("2.0.0");
    chmod(binary("2.0.0"), c.mode);
    EXPECT_EQ(Locator::locate(base()).has_value(), c.offered);
  }

  // A folder where the executable should be is not one.
  QDir(base()).removeRecursively();
  install("2.0.0", /*withBinary=*/false);
  ASSERT_TRUE(QDir().mkpath(binary("2.0.0")));
  chmod(binary("2.0.0"), 0755);
  EXPECT_EQ(Locator::locate(base()), std::nullopt);

  // A link to a good executable is followed; a link to a writable one is not good enough.
  QDir(base()).removeRecursively();
  install("2.0.0", /*withBinary=*/false);
  test::writeBytes(dir.path() + "/server", "#!/bin/sh\n");
  chmod(dir.path() + "/server", 0755);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(binary("2.0.0")).path()));
  ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/server").constData(),
                      QFile::encodeName(binary("2.0.0")).constData()),
            0);
  EXPECT_TRUE(Locator::locate(base()).has_value());
  chmod(dir.path() + "/server", 0777);
  EXPECT_EQ(Locator::locate(base()), std::nullopt);
}

TEST_F(PluginLocatorTest, DefaultBaseIsUnderTheHomeFolder) {
  const LocalFileProbe files(QStringLiteral("/home/someone"));
  EXPECT_EQ(Locator::defaultBaseDirectory(files), "/home/someone/.codex/plugins/cache/openai-bundled/computer-use");
}

}  // namespace
}  // namespace kestrin
