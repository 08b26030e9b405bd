// The login item's autostart entry on the real file system: switching it on and off, the entry
// passing desktop-file-validate and GIO reading back the very program path (spaces, quotes,
// dollar signs, backslashes and percent signs included), and the states the status reads.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/system/XdgAutostartLoginItem.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

// An executable file at dir/relative (a copy of /bin/true).
QString makeProgram(const QTemporaryDir& dir, const QString& relative) {
  const QString path = dir.filePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::remove(path);
  EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/true"), path));
  QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// The program GIO would start for the entry: its Exec line unquoted by the desktop-entry rules.
QString gioExecutable(const QString& entryPath) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryPath.toUtf8().constData());
  if (!info) return QStringLiteral("<unreadable>");
  gint argc = 0;
  gchar** argv = nullptr;
  QString program;
  if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr) && argc >= 1) {
    program = QString::fromUtf8(argv[0]);
    // The launch then expands field codes: "%%" is a literal "%".
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
  }
  g_strfreev(argv);
  g_object_unref(info);
  return program;
}

TEST(XdgAutostartLoginItemTest, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    QString argument;
    QString written;
  };
  const std::vector<Case> cases{
      {QStringLiteral("/usr/bin/kestrin"), QStringLiteral("/usr/bin/kestrin")},
      {QStringLiteral("/opt/My Apps/kestrin"), QStringLiteral("\"/opt/My Apps/kestrin\"")},
      // Inside quotes ", `, $ and \ take a backslash; then the string escape doubles each backslash.
      {QStringLiteral("/a\"b"), QStringLiteral("\"/a\\\\\"b\"")},
      {QStringLiteral("/a$b"), QStringLiteral("\"/a\\\\$b\"")},
      {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"")},
      {QStringLiteral("/100%/k"), QStringLiteral("/100%%/k")},
      {QStringLiteral("/it's"), QStringLiteral("\"/it's\"")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XdgAutostartLoginItem::execArgument(c.argument), c.written) << c.argument.toStdString();
  }
}

class LoginItemFiles : public ::testing::TestWithParam<QString> {};

TEST_P(LoginItemFiles, SwitchesOnAndOffAndTheEntryIsValid) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = makeProgram(dir, GetParam());
  XdgAutostartLoginItem item(program, dir.filePath(QStringLiteral("config/autostart")));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

  ASSERT_EQ(item.registerItem(), std::nullopt);
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  ASSERT_TRUE(QFile::exists(item.entryPath()));
  EXPECT_TRUE(item.entryPath().endsWith(QStringLiteral("/autostart/kestrin.desktop")));

  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is installed by scripts/install-deps.sh";
  QProcess validate;
  validate.start(validator, {item.entryPath()});
  ASSERT_TRUE(validate.waitForFinished(10000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString()
                                    << validate.readAllStandardError().toStdString();
  EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty()) << "no warnings either";
  // GIO looks the program up before expanding field codes, so a "%" in the path (written "%%")
  // makes it refuse the entry here although a launch would expand it; the other paths must come
  // back exactly.
  if (!program.contains(QLatin1Char('%'))) {
    EXPECT_EQ(gioExecutable(item.entryPath()), program);
  }

  // Switching on again replaces the entry; nothing else appears in the folder.
  ASSERT_EQ(item.registerItem(), std::nullopt);
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("config/autostart"))).entryList(QDir::Files).size(), 1);

  ASSERT_EQ(item.unregisterItem(), std::nullopt);
  EXPECT_FALSE(QFile::exists(item.entryPath()));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  EXPECT_EQ(item.unregisterItem(), std::nullopt) << "a missing entry is no error";
}

INSTANTIATE_TEST_SUITE_P(ProgramPaths, LoginItemFiles,
                         ::testing::Values(QStringLiteral("bin/kestrin"), QStringLiteral("My Apps/kestrin"),
                                           QStringLiteral("odd $name \"q\" `b` back\\slash/kestrin"),
                                           QStringLiteral("100%/kestrin")));

TEST(XdgAutostartLoginItemTest, StatusOfHiddenDisabledAndOrphanedEntries) {
  QTemporaryDir dir;
  const QString program = makeProgram(dir, QStringLiteral("kestrin"));
  const QString folder = dir.filePath(QStringLiteral("autostart"));
  XdgAutostartLoginItem item(program, folder);
  ASSERT_EQ(item.registerItem(), std::nullopt);

  const auto rewrite = [&](const QByteArray& extra) {
    QFile f(item.entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(XdgAutostartLoginItem::entryText(program) + extra);
  };
  rewrite("Hidden=true\n");
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  rewrite("");
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  QByteArray off = XdgAutostartLoginItem::entryText(program);
  off.replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false");
  {
    QFile f(item.entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(off);
  }
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

  rewrite("");
  QFile::remove(program);
  EXPECT_EQ(item.status(), LoginItemStatus::notFound) << "the entry would start nothing";
}

TEST(XdgAutostartLoginItemTest, StatusFollowsTheProgramTheEntryNames) {
  // The entry is read for what it starts, not for where this copy of Kestrin runs from: an entry
  // left by a moved or removed install starts nothing although the running program exists.
  QTemporaryDir dir;
  const QString running = makeProgram(dir, QStringLiteral("now/kestrin"));
  const QString folder = dir.filePath(QStringLiteral("autostart"));
  XdgAutostartLoginItem item(running, folder);
  const auto writeEntryFor = [&](const QString& program) {
    QDir().mkpath(folder);
    QFile f(item.entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(XdgAutostartLoginItem::entryText(program));
  };
  struct Case {
    QString entryProgram;
    bool exists;
    LoginItemStatus status;
  };
  const std::vector<Case> cases{
      {dir.filePath(QStringLiteral("old/kestrin")), false, LoginItemStatus::notFound},
      {dir.filePath(QStringLiteral("odd $name \"q\" back\\slash/kestrin")), true, LoginItemStatus::enabled},
      {dir.filePath(QStringLiteral("odd $name \"q\" back\\slash/kestrin")), false, LoginItemStatus::notFound},
      {dir.filePath(QStringLiteral("100%/kestrin")), true, LoginItemStatus::enabled},
      {running, true, LoginItemStatus::enabled},
  };
  for (const auto& c : cases) {
    const QString relative = QDir(dir.path()).relativeFilePath(c.entryProgram);
    if (c.exists) makeProgram(dir, relative);
    else QFile::remove(c.entryProgram);
    writeEntryFor(c.entryProgram);
    EXPECT_EQ(item.status(), c.status) << c.entryProgram.toStdString();
  }
  // A bare program name is looked up through PATH, as the session's launcher does.
  {
    QFile f(item.entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text = XdgAutostartLoginItem::entryText(running);
    text.replace(XdgAutostartLoginItem::execArgument(running).toUtf8(), "true");
    f.write(text);
  }
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  {
    QFile f(item.entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text = XdgAutostartLoginItem::entryText(running);
    text.replace(XdgAutostartLoginItem::execArgument(running).toUtf8(), "no-such-kestrin-program");
    f.write(text);
  }
  EXPECT_EQ(item.status(), LoginItemStatus::notFound);
}

TEST(XdgAutostartLoginItemTest, RefusesAProgramThatCannotRunAndWritesNothing) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("autostart"));
  for (const QString& program : {dir.filePath(QStringLiteral("missing")), QStringLiteral("relative/kestrin")}) {
    XdgAutostartLoginItem item(program, folder);
    const auto error = item.registerItem();
    ASSERT_TRUE(error.has_value()) << program.toStdString();
    EXPECT_FALSE(QFile::exists(item.entryPath()));
  }
}

TEST(XdgAutostartLoginItemTest, FolderFollowsXdgConfigHome) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/kestrin-config-test");
  EXPECT_EQ(XdgAutostartLoginItem::defaultAutostartFolder(), QStringLiteral("/tmp/kestrin-config-test/autostart"));
  qputenv("XDG_CONFIG_HOME", "relative/path");
  EXPECT_EQ(XdgAutostartLoginItem::defaultAutostartFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(XdgAutostartLoginItem::defaultAutostartFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
  if (!saved.isNull()) qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
}  // namespace kestrin
