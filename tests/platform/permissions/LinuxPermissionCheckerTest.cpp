// The permission checks inside the headless desktop session, and what they say when a service
// is missing.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/permissions/FakeXServer.h"
#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/permissions/X11ScreenReadWorker.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"

namespace kestrin {
namespace {

template <class T>
Task<void> store(Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(task);
  *out = std::move(value);
}

// Runs one check to its end on the event loop.
template <class T>
std::optional<T> await(Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  spawn(store(std::move(task), out));
  EXPECT_TRUE(test::runUntil([&out] { return out->has_value(); }, std::chrono::seconds(10)));
  return *out;
}

void setAccessibilityEnabled(bool on) {
  QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
  set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
  // A test may block: nothing else runs on this loop meanwhile.
  ASSERT_EQ(QDBusConnection::sessionBus().call(set, QDBus::Block, 2000).type(), QDBusMessage::ReplyMessage);
}

bool accessibilityEnabled() {
  QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
  return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

class LinuxPermissionCheckerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    test::drainEvents();
    destroyAllSpawned();
  }
  LinuxPermissionChecker checker;
};

TEST_F(LinuxPermissionCheckerTest, EverythingIsGrantedInTheDesktopSession) {
  EXPECT_EQ(await(checker.hasAccessibilityPermission({})), true);
  EXPECT_EQ(await(checker.hasScreenRecordingPermission({})), true);
  EXPECT_EQ(await(checker.hasMicrophonePermission({})), true);
  const auto probe = await(checker.captureScreenContentProbe({}));
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->captured) << probe->error.toStdString();
  EXPECT_EQ(probe->width, 320);
  EXPECT_EQ(probe->height, 240);
}

TEST_F(LinuxPermissionCheckerTest, AccessibilitySwitchedOffIsSwitchedOn) {
  setAccessibilityEnabled(false);
  ASSERT_FALSE(accessibilityEnabled());
  EXPECT_EQ(await(checker.hasAccessibilityPermission({})), true);
  EXPECT_TRUE(accessibilityEnabled());
}

TEST_F(LinuxPermissionCheckerTest, UnreachableDisplayIsNotGranted) {
  const QByteArray saved = qgetenv("DISPLAY");
  for (const char* display : {":987", ""}) {
    qputenv("DISPLAY", display);
    if (*display == '\0') qunsetenv("DISPLAY");
    EXPECT_EQ(await(checker.hasScreenRecordingPermission({})), false) << display;
    const auto probe = await(checker.captureScreenContentProbe({}));
    ASSERT_TRUE(probe.has_value());
    EXPECT_FALSE(probe->captured);
    EXPECT_FALSE(probe->error.isEmpty());
    EXPECT_TRUE(probe->noDisplay);
  }
  qputenv("DISPLAY", saved);
}

// Runs pactl against the session's sound server; true when it succeeded.
bool pactl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  // pactl talks to a local server; a few seconds is plenty even on a loaded machine.
  return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST_F(LinuxPermissionCheckerTest, OnlyMonitorSourcesMeanNoMicrophone) {
  const QString mic = qEnvironmentVariable("KESTRIN_MIC");
  const QString feed = qEnvironmentVariable("KESTRIN_MIC_FEED");
  ASSERT_FALSE(mic.isEmpty());
  ASSERT_EQ(await(checker.hasMicrophonePermission({})), true);

  // Take the virtual microphone away: only the monitors of the two outputs are left.
  ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}));
  EXPECT_TRUE(test::runUntil([this] { return await(checker.hasMicrophonePermission({})) == false; },
                             std::chrono::seconds(10)));

  ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                     QStringLiteral("master=%1.monitor").arg(feed), QStringLiteral("source_name=%1").arg(mic)}));
  EXPECT_TRUE(test::runUntil([this] { return await(checker.hasMicrophonePermission({})) == true; },
                             std::chrono::seconds(10)));
}

TEST_F(LinuxPermissionCheckerTest, StoppedCheckAnswersNo) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(await(checker.hasAccessibilityPermission(stop.get_token())), false);
  EXPECT_EQ(await(checker.hasScreenRecordingPermission(stop.get_token())), false);
}

// Display workers alive in this process, by the name they give their thread, from the kernel's
// list (Qt's own threads come and go on their own).
int displayWorkers() {
  int count = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == X11ScreenReadWorker::kThreadName) ++count;
  }
  return count;
}

// Sets DISPLAY (unset when empty) until the end of the scope.
class DisplayOverride {
 public:
  explicit DisplayOverride(const QByteArray& display) : saved_(qgetenv("DISPLAY")) { set(display); }
  ~DisplayOverride() { set(saved_); }
  static void set(const QByteArray& display) {
    if (display.isEmpty()) {
      qunsetenv("DISPLAY");
    } else {
      qputenv("DISPLAY", display);
    }
  }

 private:
  QByteArray saved_;
};

TEST_F(LinuxPermissionCheckerTest, PollsShareOneConnectionAndOneWorker) {
  ASSERT_EQ(await(checker.hasScreenRecordingPermission({})), true);
  for (int poll = 0; poll < 10; ++poll) EXPECT_EQ(await(checker.hasScreenRecordingPermission({})), true) << poll;
  const auto probe = await(checker.captureScreenContentProbe({}));
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->captured) << probe->error.toStdString();
  EXPECT_EQ(checker.diagnostics().displayConnectionsOpened, 1);
  EXPECT_EQ(checker.diagnostics().workerThreadsStarted, 1);
  // A worker joined moments ago may still be listed for a moment.
  EXPECT_TRUE(test::runUntil([] { return displayWorkers() == 1; }));
}

TEST_F(LinuxPermissionCheckerTest, ChangedDisplayIsConnectedAnew) {
  const QByteArray session = qgetenv("DISPLAY");
  DisplayOverride restore(session);
  struct Case {
    QByteArray display;
    bool granted;
    int connectionsSoFar;  // an unset display is not tried at all
  };
  const std::vector<Case> cases = {
      {session, true, 1}, {session, true, 1}, {":987", false, 2}, {"", false, 2}, {session, true, 3}, {session, true, 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    DisplayOverride::set(cases[i].display);
    EXPECT_EQ(await(checker.hasScreenRecordingPermission({})), cases[i].granted);
    EXPECT_EQ(checker.diagnostics().displayConnectionsOpened, cases[i].connectionsSoFar);
  }
  EXPECT_EQ(checker.diagnostics().workerThreadsStarted, 1);
}

LinuxPermissionChecker::Timeouts quickDisplayTimeout() {
  LinuxPermissionChecker::Timeouts timeouts;
  timeouts.display = std::chrono::milliseconds(200);
  return timeouts;
}

// A server that takes the connection but never answers the handshake holds the worker inside a
// connect nothing can cut short: checks time out, and the checker still goes at once.
TEST_F(LinuxPermissionCheckerTest, ServerSilentInTheHandshake) {
  test::FakeXServer server(test::FakeXServer::Mode::silentHandshake);
  ASSERT_FALSE(server.display().isEmpty());
  DisplayOverride display(server.display());
  auto hung = std::make_unique<LinuxPermissionChecker>(Clock::system(), quickDisplayTimeout());

  EXPECT_EQ(await(hung->hasScreenRecordingPermission({})), false);
  const auto probe = await(hung->captureScreenContentProbe({}));
  ASSERT_TRUE(probe.has_value());
  EXPECT_FALSE(probe->captured);
  EXPECT_EQ(probe->error.toStdString(), "The X display did not answer in time.");
  EXPECT_FALSE(probe->noDisplay) << "a display that is there but silent is a failed request";

  // A check still waiting when the checker goes answers no.
  auto pending = std::make_shared<std::optional<bool>>();
  spawn(store(hung->hasScreenRecordingPermission({}), pending));
  hung.reset();
  ASSERT_TRUE(test::runUntil([&] { return pending->has_value(); }));
  EXPECT_EQ(**pending, false);

  // Once the connect fails the worker ends on its own.
  server.shutDown();
  EXPECT_TRUE(test::runUntil([] { return displayWorkers() == 0; }));
}

// A server that answers the handshake and then no request: checks time out, a broken connection
// is replaced on the next check, and the checker's end cuts the worker's wait short.
TEST_F(LinuxPermissionCheckerTest, ServerSilentOnRequests) {
  test::FakeXServer server(test::FakeXServer::Mode::silentRequests);
  ASSERT_FALSE(server.display().isEmpty());
  DisplayOverride display(server.display());
  auto hung = std::make_unique<LinuxPermissionChecker>(Clock::system(), quickDisplayTimeout());

  const auto timedOut = [&hung] {
    const auto probe = await(hung->captureScreenContentProbe({}));
    return probe && probe->error == QStringLiteral("The X display did not answer in time.");
  };
  EXPECT_TRUE(timedOut());
  EXPECT_EQ(await(hung->hasScreenRecordingPermission({})), false);
  // The worker waits for the answer to its read.
  ASSERT_TRUE(test::runUntil([&] { return server.requestsReceived() == 1; }));
  EXPECT_EQ(hung->diagnostics().displayConnectionsOpened, 1);

  server.dropClients();
  EXPECT_TRUE(timedOut());
  ASSERT_TRUE(test::runUntil([&] { return server.requestsReceived() == 2; }));
  EXPECT_EQ(hung->diagnostics().displayConnectionsOpened, 2);
  EXPECT_EQ(hung->diagnostics().workerThreadsStarted, 1);

  auto pending = std::make_shared<std::optional<bool>>();
  spawn(store(hung->hasScreenRecordingPermission({}), pending));
  hung.reset();
  EXPECT_TRUE(test::runUntil([] { return displayWorkers() == 0; }));
  ASSERT_TRUE(test::runUntil([&] { return pending->has_value(); }));
  EXPECT_EQ(**pending, false);
}

// The kept connection breaks when the X server goes away; the next check connects again and
// already reads the server that came back.
TEST_F(LinuxPermissionCheckerTest, BrokenConnectionIsReplacedWithinTheCheck) {
  test::FakeXServer server(test::FakeXServer::Mode::answering);
  ASSERT_FALSE(server.display().isEmpty());
  DisplayOverride display(server.display());

  for (int restart = 0; restart < 3; ++restart) {
    SCOPED_TRACE(restart);
    EXPECT_EQ(await(checker.hasScreenRecordingPermission({})), true);
    EXPECT_EQ(await(checker.hasScreenRecordingPermission({})), true);
    EXPECT_EQ(checker.diagnostics().displayConnectionsOpened, restart + 1);
    EXPECT_EQ(server.clientsAccepted(), restart + 1);
    server.dropClients();
  }
  EXPECT_EQ(checker.diagnostics().workerThreadsStarted, 1);
}

}  // namespace
}  // namespace kestrin
