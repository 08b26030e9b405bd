// Starting programs and opening folders through GIO for real: an argument list reaches the
// program exactly as given (no shell reads it), the program is not left as our child, a missing
// program or folder is a plain false.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "platform/system/GioDesktopOpener.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

bool waitForFile(const QString& path) {
  QDeadlineTimer deadline(5000);
  while (!QFile::exists(path) && !deadline.hasExpired()) QThread::msleep(20);
  return QFile::exists(path);
}

TEST(GioDesktopOpenerTest, StartsAnArgumentListWithoutAShell) {
  QTemporaryDir dir;
  GioDesktopOpener opener;
  EXPECT_TRUE(opener.hasProgram(QStringLiteral("sh")));
  EXPECT_FALSE(opener.hasProgram(QStringLiteral("kestrin-no-such-program")));
  EXPECT_FALSE(opener.hasProgram(QString()));

  // A shell would expand "$HOME" and run the second command; as an argument it is a file name.
  const QString odd = dir.filePath(QStringLiteral("a $HOME; touch pwned"));
  ASSERT_TRUE(opener.startProgram({QStringLiteral("touch"), odd}));
  ASSERT_TRUE(waitForFile(odd));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
  EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));

  // GLib reaps the program: nothing is left for us to wait for.
  QThread::msleep(200);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child of ours is left";

  EXPECT_FALSE(opener.startProgram({QStringLiteral("kestrin-no-such-program")}));
  EXPECT_FALSE(opener.startProgram({}));
}

TEST(GioDesktopOpenerTest, MissingFoldersAndAddressesWithoutSchemeOpenNothing) {
  GioDesktopOpener opener;
  EXPECT_FALSE(opener.openFolder(QStringLiteral("/nonexistent/kestrin/folder")));
  EXPECT_FALSE(opener.openURL(QUrl()));
  EXPECT_FALSE(opener.openURL(QUrl(QStringLiteral("no-scheme"))));
}

}  // namespace
}  // namespace kestrin
