// The dictation target on the headless session: a GTK application installed under a mail
// client's desktop-entry id (a user entry whose window class is the fixture's) is told apart by
// that id and its entry's name, with its process; an application with no entry is known by its
// window class.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>

#include "support/FixtureApp.h"
#include "support/EventLoop.h"
#include "voice/dictation/DictationFrontmostApp.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

QString xdotoolOutput(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void activate(const QString& title) {
  const QString window = xdotoolOutput({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), title})
                             .section(QLatin1Char('\n'), 0, 0);
  ASSERT_FALSE(window.isEmpty()) << title.toStdString();
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}), 0);
  test::runUntil([] { return false; }, 200ms);
}

TEST(DictationFrontmostAppDesktopTest, TheActiveApplicationByItsDesktopEntry) {
  // A user data folder of our own with one entry, read by GIO on its first use in this process.
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("applications")));
  QFile desktopFile(data.filePath(QStringLiteral("applications/org.mozilla.Thunderbird.desktop")));
  ASSERT_TRUE(desktopFile.open(QIODevice::WriteOnly));
  desktopFile.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Mail\nExec=%1\n"
                                   "StartupWMClass=kestrin-gtk-fixture\n")
                        .arg(test::fixturePath("kestrin-gtk-fixture"))
                        .toUtf8());
  desktopFile.close();
  ::setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);

  DictationFrontmostApp frontmost;

  test::FixtureApp mail(test::fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(mail.waitForLine(QStringLiteral("ready")));
  test::FixtureApp other(test::fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(other.waitForLine(QStringLiteral("ready")));

  activate(QStringLiteral("Kestrin GTK Fixture"));
  auto read = frontmost.read();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->processID, mail.pid());
  EXPECT_EQ(read->context.bundleIdentifier, QStringLiteral("org.mozilla.Thunderbird"));
  EXPECT_EQ(read->context.localizedName, QStringLiteral("Test Mail"));
  EXPECT_EQ(read->context.category(), DictationAppCategory::email);
  EXPECT_EQ(frontmost.processID(), mail.pid());

  // The Qt fixture has no entry: its window class names it, and it is of no known kind.
  const QString qtTitle = xdotoolOutput({QStringLiteral("getwindowname"),
                                         xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--pid"), QString::number(other.pid())})
                                             .section(QLatin1Char('\n'), 0, 0)});
  activate(qtTitle);
  read = frontmost.read();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->processID, other.pid());
  ASSERT_TRUE(read->context.bundleIdentifier.has_value());
  EXPECT_TRUE(read->context.bundleIdentifier->contains(QStringLiteral("fixture"), Qt::CaseInsensitive))
      << read->context.bundleIdentifier->toStdString();
  EXPECT_EQ(read->context.category(), DictationAppCategory::unknown);
  EXPECT_FALSE(read->context.isTerminal());
}

}  // namespace
}  // namespace kestrin
