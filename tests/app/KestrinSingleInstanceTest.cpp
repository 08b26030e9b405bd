// The one-instance guard on its own, in a folder of the test: the hand-over runs the holder's
// show request; the lock goes with its holder while a socket file left behind stops nobody; a
// holder that never answers ends the wait; a folder others may enter is not trusted; a caller
// that says something else shows nothing.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <future>
#include <set>

#include "app/KestrinSingleInstance.h"
#include "support/EventLoop.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;
using Claim = KestrinSingleInstance::Claim;

// Claims on another thread while this one runs the holder's event loop.
Claim claimBeside(const QString& folder, std::chrono::milliseconds wait = 5s) {
  auto later = std::async(std::launch::async, [folder, wait] { return KestrinSingleInstance(folder).claim(wait); });
  runUntil([&] { return later.wait_for(0ms) == std::future_status::ready; }, wait + 5s);
  return later.get();
}

class KestrinSingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    folder = temp.filePath(QStringLiteral("kestrin"));
  }
  QTemporaryDir temp;
  QString folder;
};

TEST_F(KestrinSingleInstanceTest, ALaterClaimAsksTheHolderToShowItself) {
  KestrinSingleInstance holder(folder);
  ASSERT_EQ(holder.claim(), Claim::first);
  int shows = 0;
  ASSERT_TRUE(holder.listen([&] { ++shows; }));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the folder is the user's alone";

  EXPECT_EQ(claimBeside(folder), Claim::handedOver);
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(claimBeside(folder), Claim::handedOver);
  EXPECT_EQ(shows, 2);
}

TEST_F(KestrinSingleInstanceTest, TheLockGoesWithItsHolderAndALeftSocketStopsNobody) {
  {
    KestrinSingleInstance holder(folder);
    ASSERT_EQ(holder.claim(), Claim::first);
  }
  // A socket file with nobody behind it, as a killed holder leaves it.
  KestrinSingleInstance next(folder);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(next.socketPath());
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(next.socketPath()));
  }
  ASSERT_EQ(next.claim(1s), Claim::first);
  int shows = 0;
  ASSERT_TRUE(next.listen([&] { ++shows; }));
  EXPECT_EQ(claimBeside(folder), Claim::handedOver);
  EXPECT_EQ(shows, 1);
}

TEST_F(KestrinSingleInstanceTest, AHolderThatNeverAnswersEndsTheWait) {
  KestrinSingleInstance holder(folder);
  ASSERT_EQ(holder.claim(), Claim::first);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(KestrinSingleInstance(folder).claim(300ms), Claim::noAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(KestrinSingleInstanceTest, AFolderOthersMayEnterIsNotTrusted) {
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  EXPECT_EQ(KestrinSingleInstance(folder).claim(100ms), Claim::unguarded);

  const QString link = temp.filePath(QStringLiteral("link"));
  const QString target = temp.filePath(QStringLiteral("target"));
  ASSERT_TRUE(QDir().mkpath(target));
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0700), 0);
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_EQ(KestrinSingleInstance(link).claim(100ms), Claim::unguarded);
}

// The lock belongs to the X display, however DISPLAY spells it: a screen number, the "unix"
// host and the transport prefix name the same local display; another display number or another
// machine is another session.
TEST_F(KestrinSingleInstanceTest, EverySpellingOfOneDisplayTakesOneLock) {
  const QByteArray saved = qgetenv("DISPLAY");
  const auto lockFor = [this](const char* display) {
    qputenv("DISPLAY", display);
    return KestrinSingleInstance(folder).lockPath();
  };
  const QString local = lockFor(":7");
  for (const char* same : {":7.0", ":7.1", "unix:7", "unix:7.0", "unix/:7", "unix/unix:7.2", ":07"}) {
    EXPECT_EQ(lockFor(same), local) << same;
  }
  const QString remote = lockFor("elsewhere:7");
  EXPECT_EQ(lockFor("elsewhere:7.0"), remote);
  EXPECT_EQ(lockFor("ELSEWHERE:7"), remote);
  std::set<QString> distinct;
  for (const char* other : {":7", ":8", "elsewhere:7", "localhost:7", "elsewhere:8", ""}) distinct.insert(lockFor(other));
  EXPECT_EQ(distinct.size(), 6u);
  // Held under one spelling, the lock is taken for every other.
  qputenv("DISPLAY", ":7");
  KestrinSingleInstance holder(folder);
  ASSERT_EQ(holder.claim(), Claim::first);
  qputenv("DISPLAY", "unix:7.0");
  EXPECT_EQ(KestrinSingleInstance(folder).claim(200ms), Claim::noAnswer);
  if (saved.isNull()) {
    qunsetenv("DISPLAY");
  } else {
    qputenv("DISPLAY", saved);
  }
}

TEST_F(KestrinSingleInstanceTest, ACallerThatSaysSomethingElseShowsNothing) {
  KestrinSingleInstance holder(folder);
  ASSERT_EQ(holder.claim(), Claim::first);
  int shows = 0;
  ASSERT_TRUE(holder.listen([&] { ++shows; }));
  QLocalSocket socket;
  socket.connectToServer(holder.socketPath());
  ASSERT_TRUE(socket.waitForConnected(2000));
  socket.write("open /etc/passwd\n");
  socket.flush();
  EXPECT_TRUE(runUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5s));
  EXPECT_EQ(shows, 0);
  EXPECT_EQ(claimBeside(folder), Claim::handedOver);
  EXPECT_EQ(shows, 1);
}

}  // namespace
}  // namespace kestrin::test
