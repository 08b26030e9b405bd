/*
 * Stages fake installs inside a temporary folder and checks both how the locator picks the codex
 * executable and how the launch command starts it. The probe makes absolute machine paths point
 * into that folder, and the locator and launcher look at files only through it. The locator tries,
 * in order, the setting, the application bundles, PATH, the fixed install folders and then the nvm
 * versions. A codex that links to a node script is started through an executable node found beside
 * the link, or else beside the link's target. The last test uses the real filesystem and the
 * packaged agent named by KESTRIN_CODEX, and runs it to its end.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "agent_client/transport/CodexAppServerLaunch.h"
#include "agent_client/transport/CodexExecutableLocator.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/ProcessTestSupport.h"
#include "platform/process/RootedFileProbe.h"
#include "platform/system/DefaultsStore.h"

using namespace kestrin;

namespace {

// A staged machine: files listed as executable get a tiny script, the others are plain files;
// links are relative symbolic links (link path -> target as written).
struct Machine {
  // Each Machine owns its own temporary folder, so every case in a loop starts from an empty tree.
  QTemporaryDir dir;
  // Maps an absolute path such as "/usr/bin/codex" to the same path under the temporary folder;
  // the helpers below write there.
  test::RootedFileProbe probe{dir.path()};

  void executable(const QString& path) { test::writeExecutable(probe.map(path)); }
  void plainFile(const QString& path) { test::writeFile(probe.map(path), "x"); }
  void folder(const QString& path) { QDir().mkpath(probe.map(path)); }
  // QFile::link does not create missing folders, so the link's parent is made first; the target is
  // stored as written and resolves from the link's own folder.
  void link(const QString& path, const QString& target) {
    QDir().mkpath(QFileInfo(probe.map(path)).path());
    QFile::link(target, probe.map(path));
  }
};

}  // namespace

// Each case stages its files, sets the setting and PATH, and expects the first match in the order
// the test name gives, or nothing.
TEST(CodexExecutableLocator, SettingThenApplicationsThenPathThenFixedPlacesThenNvm) {
  struct Case {
    const char* name;
    QStringList executables;
    QStringList plainFiles;
    std::optional<QString> setting;
    QString path;
    std::optional<QString> expected;
  };
  // Version folders under this path are tried newest first, by version number rather than by text
  // order: v22.3.0 beats v18.20.1 and v9.11.2.
  const QString nvm = "/home/user/.nvm/versions/node/";
  const std::vector<Case> cases = {
      {"tilde setting wins over everything", {"/home/user/tools/codex", "/Applications/ChatGPT.app/Contents/Resources/codex"}, {},
       "  ~/tools/codex\n", "/usr/bin", "/home/user/tools/codex"},
      {"blank setting is ignored", {"/usr/local/bin/codex"}, {}, " \n ", "", "/usr/local/bin/codex"},
      {"setting naming a missing file is ignored", {"/usr/local/bin/codex"}, {}, "/nowhere/codex", "", "/usr/local/bin/codex"},
      {"setting naming a file that is not executable is ignored", {"/usr/local/bin/codex"}, {"/home/user/codex"},
       "~/codex", "", "/usr/local/bin/codex"},
      {"ChatGPT before Codex in /Applications",
       {"/Applications/Codex.app/Contents/Resources/codex", "/Applications/ChatGPT.app/Contents/Resources/codex"}, {},
       std::nullopt, "", "/Applications/ChatGPT.app/Contents/Resources/codex"},
      {"an application copy in the home folder beats PATH",
       {"/home/user/Applications/Codex.app/Contents/Resources/codex", "/tools/codex"}, {}, std::nullopt, "/tools",
       "/home/user/Applications/Codex.app/Contents/Resources/codex"},
      {"PATH in order, empty pieces skipped", {"/b/codex", "/c/codex", "/usr/local/bin/codex"}, {}, std::nullopt,
       "/a::/b:/c", "/b/codex"},
      {"a folder named codex is not an executable", {"/usr/bin/codex"}, {}, std::nullopt, "/a", "/usr/bin/codex"},
      {"/opt/homebrew before /usr/local", {"/usr/local/bin/codex", "/opt/homebrew/bin/codex"}, {}, std::nullopt, "",
       "/opt/homebrew/bin/codex"},
      {"/usr/local before /usr/bin", {"/usr/bin/codex", "/usr/local/bin/codex"}, {}, std::nullopt, "",
       "/usr/local/bin/codex"},
      {"~/.local/bin before ~/.npm-global/bin", {"/home/user/.npm-global/bin/codex", "/home/user/.local/bin/codex"}, {},
       std::nullopt, "", "/home/user/.local/bin/codex"},
      {"~/.npm-global/bin before linuxbrew",
       {"/home/linuxbrew/.linuxbrew/bin/codex", "/home/user/.npm-global/bin/codex"}, {}, std::nullopt, "",
       "/home/user/.npm-global/bin/codex"},
      {"linuxbrew before nvm", {"/home/linuxbrew/.linuxbrew/bin/codex", nvm + "v22.0.0/bin/codex"}, {}, std::nullopt,
       "", "/home/linuxbrew/.linuxbrew/bin/codex"},
      {"nvm: newest version first", {nvm + "v18.20.1/bin/codex", nvm + "v22.3.0/bin/codex", nvm + "v9.11.2/bin/codex"},
       {}, std::nullopt, "", nvm + "v22.3.0/bin/codex"},
      {"nvm: a newer version without codex is passed over", {nvm + "v18.20.1/bin/codex", nvm + "v22.3.0/bin/node"}, {},
       std::nullopt, "", nvm + "v18.20.1/bin/codex"},
      {"nothing anywhere", {}, {"/usr/local/bin/codex"}, std::nullopt, "/usr/bin", std::nullopt},
  };
  // The cases show a tilde setting trimmed and expanded to /home/user, and a blank, missing or
  // non-executable setting falling through to the next source.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    for (const QString& p : c.executables) machine.executable(p);
    for (const QString& p : c.plainFiles) machine.plainFile(p);
    // Every case has a folder at /a/codex, so a PATH that holds "/a" shows that a directory named
    // codex is passed over.
    machine.folder("/a/codex");
    MemoryDefaultsStore defaults;
    // With no setting the key stays absent, which is distinct from the blank-setting case.
    if (c.setting) defaults.setString("codexExecutablePath", *c.setting);
    EnvironmentMap environment;
    if (!c.path.isNull()) environment.insert("PATH", c.path);
    // With three arguments the application folders are the defaults, and the cases show
    // /Applications and ~/Applications among them.
    const CodexExecutableLocator locator(machine.probe, defaults, environment);
    // Yields nullopt when no candidate is an executable file; in the last case a plain file at
    // /usr/local/bin/codex does not count.
    EXPECT_EQ(locator.resolve(), c.expected);
  }
}

TEST(CodexExecutableLocator, CandidateListSkipsRelativeAndEmptyPathPieces) {
  Machine machine;
  MemoryDefaultsStore defaults;
  // Splitting "/a::bin:./x:/b:" gives "/a", "", "bin", "./x", "/b" and ""; the empty and relative
  // pieces are dropped, leaving /a and /b. The application folders are replaced by "/Apps" alone.
  const CodexExecutableLocator locator(machine.probe, defaults, {{"PATH", "/a::bin:./x:/b:"}}, QStringList{"/Apps"});
  // Lists places to try without checking any of them, in the same order resolve tries them;
  // ChatGPT comes before Codex in each application folder.
  EXPECT_EQ(locator.candidatePaths(),
            (QStringList{"/Apps/ChatGPT.app/Contents/Resources/codex", "/Apps/Codex.app/Contents/Resources/codex",
                         "/a/codex", "/b/codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex",
                         "/home/user/.local/bin/codex", "/home/user/.npm-global/bin/codex",
                         "/home/linuxbrew/.linuxbrew/bin/codex"}))
      << "with no .nvm folder the search ends after the fixed places";
}

// Each case checks which executable runs and which arguments it is given for the codex path it is
// handed.
TEST(CodexAppServerLaunch, NodeBesideTheLinkOrItsTargetRunsTheResolvedScript) {
  struct Case {
    const char* name;
    QStringList executables;
    QStringList plainFiles;
    QString codex;
    QString expectedExecutable;
    QStringList expectedArguments;
  };
  // The script the /usr/local/bin/codex link points to, as npm installs it globally.
  const QString pkg = "/usr/lib/node_modules/@openai/codex/bin/codex.js";
  const std::vector<Case> cases = {
      {"a plain executable runs itself", {"/opt/codex/codex"}, {}, "/opt/codex/codex", "/opt/codex/codex", {"app-server"}},
      {"npm link with node beside the link", {pkg, "/usr/local/bin/node"}, {}, "/usr/local/bin/codex",
       "/usr/local/bin/node", {pkg, "app-server"}},
      {"node only beside the target", {pkg, "/usr/lib/node_modules/@openai/codex/bin/node"}, {}, "/usr/local/bin/codex",
       "/usr/lib/node_modules/@openai/codex/bin/node", {pkg, "app-server"}},
      {"node beside the link wins over node beside the target",
       {pkg, "/usr/local/bin/node", "/usr/lib/node_modules/@openai/codex/bin/node"}, {}, "/usr/local/bin/codex",
       "/usr/local/bin/node", {pkg, "app-server"}},
      {"a node that is not executable does not count", {pkg}, {"/usr/local/bin/node"}, "/usr/local/bin/codex",
       "/usr/local/bin/codex", {"app-server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    for (const QString& p : c.executables) machine.executable(p);
    for (const QString& p : c.plainFiles) machine.plainFile(p);
    // Every case has this link; "../../lib/..." from /usr/local/bin resolves to pkg. In the first
    // case codex is an ordinary file and is not the link.
    machine.link("/usr/local/bin/codex", "../../lib/node_modules/@openai/codex/bin/codex.js");
    // When an executable node is found, the result is that node with the resolved script and
    // "app-server"; otherwise codex runs itself with "app-server" alone.
    const CodexLaunchCommand command = CodexAppServerLaunch::make(c.codex, machine.probe);
    EXPECT_EQ(command.executable, c.expectedExecutable);
    EXPECT_EQ(command.arguments, c.expectedArguments);
  }
}

// The real pinned agent installed the way nvm and npm lay it out, found through a tilde setting
// over a temporary home, started through the node beside its link.
TEST(CodexAppServerLaunch, StartsTheRealAgentFromAnNvmLayout) {
  // The package folder is found beside the folder of the file that KESTRIN_CODEX names; the assert
  // below stops the test if no codex.js is there.
  const QString package = QFileInfo(QString::fromLocal8Bit(qgetenv("KESTRIN_CODEX"))).path() + "/../@openai/codex";
  ASSERT_TRUE(QFileInfo::exists(package + "/bin/codex.js")) << package.toStdString();
  QTemporaryDir home;
  const QString version = home.filePath(".nvm/versions/node/v22.0.0");
  QDir().mkpath(version + "/bin");
  QDir().mkpath(version + "/lib/node_modules/@openai");
  // Builds the nvm layout for one version: node, the package under lib/node_modules, and bin/codex
  // as a relative link to the package's codex.js.
  ASSERT_TRUE(QFile::link("/usr/bin/node", version + "/bin/node"));
  ASSERT_TRUE(QFile::link(QFileInfo(package).canonicalFilePath(), version + "/lib/node_modules/@openai/codex"));
  ASSERT_TRUE(QFile::link("../lib/node_modules/@openai/codex/bin/codex.js", version + "/bin/codex"));

  // The probe is rooted at the temporary home, so the tilde in the setting expands there, as the
  // ASSERT_EQ on the resolved path shows.
  const LocalFileProbe probe(home.path());
  MemoryDefaultsStore defaults;
  defaults.setString("codexExecutablePath", "~/.nvm/versions/node/v22.0.0/bin/codex");
  // An empty application list keeps any real application bundles on the machine out of the search.
  const CodexExecutableLocator locator(probe, defaults, {{"PATH", "/usr/bin:/bin"}}, QStringList{});
  const std::optional<QString> codex = locator.resolve();
  ASSERT_EQ(codex, version + "/bin/codex");

  // Extra arguments replace "app-server". The executable is the node link inside the version
  // folder, not /usr/bin/node, and the script is the package's canonical path.
  const CodexLaunchCommand command = CodexExecutor::makeLaunchCommand(*codex, {"--version"}, probe);
  EXPECT_EQ(command.executable, version + "/bin/node");
  EXPECT_EQ(command.arguments,
            (QStringList{QFileInfo(package).canonicalFilePath() + "/bin/codex.js", "--version"}));

  ProcessRunner runner;
  ProcessRunLaunch launch;
  launch.executable = command.executable;
  launch.arguments = command.arguments;
  launch.currentDirectory = home.path();
  // Node starts the native agent binary; a cold start on a loaded machine can take a few seconds.
  launch.timeoutSeconds = 30;
  // The outer wait of 40 seconds is longer than the 30-second process timeout, so the runner's own
  // timeout ends a hung start first.
  const auto result = test::runToEnd(runner.run(launch), std::chrono::seconds(40));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->reason, ProcessExecution::Reason::exited);
  EXPECT_EQ(result->terminationStatus, 0) << result->standardError.toStdString();
  // The output must name the pinned agent version this test expects.
  EXPECT_TRUE(result->standardOutput.contains("0.172.0")) << result->standardOutput.toStdString();
}
