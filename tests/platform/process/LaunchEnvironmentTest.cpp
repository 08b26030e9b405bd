/*
 * Checks that launchEnvironment builds PATH from the tool folders that exist, then the old PATH's
 * absolute pieces with repeats removed, and leaves other variables as they are. StagedSystem
 * creates the listed folders below a temporary root, and RootedFileProbe makes them look like
 * absolute system paths to launchEnvironment. The table test runs each case on a fresh staged
 * system. The last test uses a LocalFileProbe and a real temporary folder to check that an nvm bin
 * folder on disk is found.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "ProcessTestSupport.h"
#include "RootedFileProbe.h"
#include "platform/process/ProcessEnvironment.h"

using namespace kestrin;

namespace {

// A staged file system: each path listed becomes a folder below the probe's root.
struct StagedSystem {
  // Declared before probe so it is built first, because probe's root comes from dir.path().
  QTemporaryDir dir;
  test::RootedFileProbe probe{dir.path()};
  explicit StagedSystem(const QStringList& folders) {
    // map prefixes the temporary root, so "/usr/local/bin" is created inside dir and not on the
    // real system.
    for (const QString& f : folders) QDir().mkpath(probe.map(f));
  }
};

}  // namespace

TEST(LaunchEnvironment, PathIsToolFoldersThenTheOldPathWithoutRepeats) {
  struct Case {
    const char* name;
    QStringList folders;  // exist on the staged system
    // nullopt leaves PATH unset and gives the default list; "" is a PATH that is set but empty and
    // adds nothing.
    std::optional<QString> path;
    QString expected;
  };
  // In the nvm case, v20.11.1 has no bin folder and is skipped, and v22 comes before v18 before
  // v9, so versions compare by number, not by text. In the repeats case the empty piece, the
  // second /usr/bin and the homebrew folder already added from disk are each dropped.
  const std::vector<Case> cases = {
      {"no PATH: the system default after the tool folders", {"/usr/local/bin"}, std::nullopt,
       "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"nothing installed, no PATH", {}, std::nullopt, "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"repeats, an empty piece and a homebrew folder that exists",
       {"/opt/homebrew/bin", "/usr/local/bin"},
       "/usr/bin::/usr/bin:/opt/homebrew/bin",
       "/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
      {"relative pieces are dropped", {}, "bin:./tools:/usr/bin:../x:", "/usr/bin"},
      {"an empty PATH stays empty apart from the tool folders", {"/usr/local/bin"}, "", "/usr/local/bin"},
      {"every candidate in order",
       {"/opt/homebrew/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/home/user/.nodebrew/current/bin",
        "/opt/homebrew/var/nodebrew/current/bin"},
       "/usr/bin",
       "/opt/homebrew/bin:/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:/home/user/.nodebrew/current/bin:"
       "/opt/homebrew/var/nodebrew/current/bin:/usr/bin"},
      {"nvm: every version with a bin folder, newest first",
       {"/home/user/.nvm/versions/node/v18.19.0/bin", "/home/user/.nvm/versions/node/v22.1.0/bin",
        "/home/user/.nvm/versions/node/v20.11.1", "/home/user/.nvm/versions/node/v9.0.0/bin"},
       "/usr/bin",
       "/home/user/.nvm/versions/node/v22.1.0/bin:/home/user/.nvm/versions/node/v18.19.0/bin:"
       "/home/user/.nvm/versions/node/v9.0.0/bin:/usr/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagedSystem system(c.folders);
    // HOME is what nodebrew and nvm folders are looked up under; the probe's own home is also
    // /home/user.
    EnvironmentMap base{{"HOME", "/home/user"}, {"LANG", "C.UTF-8"}};
    if (c.path) base.insert("PATH", *c.path);
    const EnvironmentMap env = launchEnvironment(base, system.probe);
    EXPECT_EQ(env.value("PATH"), c.expected);
    EXPECT_EQ(env.value("LANG"), "C.UTF-8");
    EXPECT_EQ(env.value("HOME"), "/home/user");
    // Three variables means launchEnvironment only rewrote PATH and added nothing else.
    EXPECT_EQ(env.size(), 3);
  }
}

TEST(LaunchEnvironment, RealHomeWithNvm) {
  QTemporaryDir home;
  QDir().mkpath(home.filePath(".nvm/versions/node/v20.0.0/bin"));
  const LocalFileProbe probe(home.path());
  const EnvironmentMap env = launchEnvironment({{"PATH", "/usr/bin"}}, probe);
  // The trailing ":" proves the nvm folder is a whole piece with another after it, and endsWith
  // checks that the old PATH stays last.
  EXPECT_TRUE(env.value("PATH").contains(home.filePath(".nvm/versions/node/v20.0.0/bin") + ":"));
  EXPECT_TRUE(env.value("PATH").endsWith(":/usr/bin"));
}
