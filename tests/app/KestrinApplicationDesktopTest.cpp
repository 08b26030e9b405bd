// The built application in the headless desktop, as a person starts it: a fresh home folder, the
// pinned Codex offline against the loopback mock model, the island found through AT-SPI. Checks
// what it opens (no network connection of its own), what it leaves (private history and memory
// files, no screenshot after a stopped screen question, no process after quitting) and what it
// prints when it ends on SIGTERM or SIGINT. Typed requests go through the island's composer; a
// dictated phrase lands in the GTK fixture's entry; a question about "this" carries the text
// selected in the fixture; a microphone plugged in after the launch is recorded from, and so is a
// sound server that restarts; quitting while a hold waits on a hung server ends cleanly; the idle
// island follows a compositor that stops or starts while the application runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <set>
#include <vector>

#include "support/CompositorProcess.h"
#include "support/FixtureApp.h"
#include "support/PrivateSoundServer.h"
#include "fakes/platform/FlitePhrase.h"
#include "support/SharedAccessibilityService.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "core/requests/CodexScreenContextRequestRunner.h"
#include "platform/system/IniDefaultsStore.h"
#include "support/EventLoop.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;

// The inodes of every socket the process holds open.
std::set<QString> socketInodes(qint64 pid) {
  std::set<QString> out;
  QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  static const QRegularExpression socket(QStringLiteral("^socket:\\[(\\d+)\\]$"));
  while (fds.hasNext()) {
    // The link's own text ("socket:[123]"), which names no file to resolve.
    char buffer[256] = {};
    const ssize_t n = ::readlink(QFile::encodeName(fds.next()).constData(), buffer, sizeof buffer - 1);
    if (n <= 0) continue;
    const auto m = socket.match(QString::fromLatin1(buffer, n));
    if (m.hasMatch()) out.insert(m.captured(1));
  }
  return out;
}

// The process's internet sockets (TCP, UDP, raw; IPv4 and IPv6) as lines of its network tables.
QStringList internetSockets(qint64 pid) {
  const std::set<QString> inodes = socketInodes(pid);
  QStringList found;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6"}) {
    QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QStringList fields = lines[i].simplified().split(' ');
      if (fields.size() > 9 && inodes.count(fields[9])) found << QLatin1String(table) + ": " + lines[i].simplified();
    }
  }
  return found;
}

// Every process below pid, read from /proc.
std::set<qint64> descendants(qint64 pid) {
  std::map<qint64, qint64> parent;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool ok = false;
    const qint64 p = entry.toLongLong(&ok);
    if (!ok) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromLatin1(stat.readAll());
    const qsizetype close = text.lastIndexOf(')');
    const QStringList rest = text.mid(close + 2).split(' ');
    if (rest.size() > 1) parent[p] = rest[1].toLongLong();
  }
  std::set<qint64> out;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [child, ppid] : parent) {
      if ((ppid == pid || out.count(ppid)) && !out.count(child)) {
        out.insert(child);
        grew = true;
      }
    }
  }
  return out;
}

void xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// Every file below folder, one per line (for failure messages).
QString filesUnder(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out.join('\n');
}

bool processExists(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

int modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// Lines a clean start and quit never print.
const QStringList kAlarming = {"❌", "terminate called", "Segmentation", "AddressSanitizer", "runtime error",
                               "QObject::", "QThread: Destroyed", "QSocketNotifier", "double free", "Aborted",
                               "QMetaObject::", "Failed to", "Cannot"};

class KestrinApplicationDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(repo.isValid());
    git({"init", "-q"});
    git({"config", "user.email", "test@example.invalid"});
    git({"config", "user.name", "Test"});
    QFile committed(repo.filePath(QStringLiteral("committed.txt")));
    ASSERT_TRUE(committed.open(QIODevice::WriteOnly));
    committed.write("one\n");
    committed.close();
    git({"add", "committed.txt"});
    git({"commit", "-q", "-m", "first"});
    QFile untracked(repo.filePath(QStringLiteral("untracked-notes.txt")));
    ASSERT_TRUE(untracked.open(QIODevice::WriteOnly));
    untracked.write("two\n");
    untracked.close();

    // The agent: a "codex" that is the pinned CLI, offline, against the mock model.
    QDir(home.path()).mkpath(QStringLiteral("bin"));
    codexPath = home.filePath(QStringLiteral("bin/codex"));
    QFile codex(codexPath);
    ASSERT_TRUE(codex.open(QIODevice::WriteOnly));
    codex.write(QStringLiteral("#!/bin/sh\nexec bash '%1/scripts/run-codex-offline.sh' \"$@\"\n")
                    .arg(qEnvironmentVariable("KESTRIN_SOURCE_DIR"))
                    .toUtf8());
    codex.close();
    QFile::setPermissions(codexPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  void TearDown() override {
    if (app.state() != QProcess::NotRunning) {
      app.kill();
      app.waitForFinished(5000);
    }
    for (const QString& module : soundModules) QProcess::execute(QStringLiteral("pactl"), {"unload-module", module});
  }

  // Loads a module into the session's sound server (unloaded when the test ends); its index.
  std::optional<QString> loadSoundModule(const QStringList& arguments) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0) return std::nullopt;
    const QString index = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    soundModules.prepend(index);
    return index;
  }

  // The names of the sources that recording streams of the sound server read from.
  static QStringList recordingSources() {
    const auto lines = [](const QStringList& arguments) {
      QProcess pactl;
      pactl.start(QStringLiteral("pactl"), arguments);
      pactl.waitForFinished(5000);
      return QString::fromUtf8(pactl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    std::map<QString, QString> names;  // index -> name
    for (const QString& line : lines({"list", "short", "sources"})) {
      const QStringList fields = line.split('\t');
      if (fields.size() > 1) names[fields[0]] = fields[1];
    }
    QStringList out;
    for (const QString& line : lines({"list", "short", "source-outputs"})) {
      const QStringList fields = line.split('\t');
      if (fields.size() > 1 && names.count(fields[1])) out << names[fields[1]];
    }
    return out;
  }

  // Holds Control and `second` (Alt_L for a command, Shift_L for dictation) from the moment the
  // application has opened the microphone, while the phrase in wav plays into it (by default the
  // session's virtual one, through the sink that feeds it), until the application has read what
  // the sound server had of it (with untilDecoded, until its recogniser has also decoded it); then
  // lets go. False when the microphone was never opened, the phrase did not play, or the
  // application never caught up with it.
  bool holdWhilePlaying(const QString& second, const QString& wav,
                        const QString& feed = qEnvironmentVariable("KESTRIN_MIC_FEED")) {
    const QString opened = QStringLiteral("🎙️ ZindoDictationManager: audio capture started");
    const QString listening = QStringLiteral("🎙️ ZindoDictationManager: recognition session started");
    const QString decoded = QStringLiteral("speech score: ");
    const qsizetype before = output.count(opened);
    const qsizetype sessionsBefore = output.count(listening);
    const qsizetype decodedBefore = output.count(decoded);
    xdotool({"keydown", "Control_L"});
    xdotool({"keydown", second});
    bool held = runUntil([&] { return output.count(opened) > before; }, 30s);
    if (!held) ADD_FAILURE() << "the microphone was never opened:\n" << output.toStdString();
    if (held) {
      QProcess paplay;
      paplay.start("paplay", {"--latency-msec=1000", "--device=" + feed, wav});
      held = runUntil([&] { return paplay.state() == QProcess::NotRunning; }, 30s) &&
             paplay.exitStatus() == QProcess::NormalExit && paplay.exitCode() == 0;
      if (!held) ADD_FAILURE() << "the phrase did not play: " << paplay.readAllStandardError().toStdString();
    }
    if (held) held = caughtUpWithThePhrase(sessionsBefore);
    if (held && untilDecoded) {
      held = runUntil([&] { return output.count(decoded) > decodedBefore; }, 60s);
      if (!held) ADD_FAILURE() << "the recogniser never decoded the phrase:\n" << output.toStdString();
    }
    xdotool({"keyup", second});
    xdotool({"keyup", "Control_L"});
    return held;
  }

  // While the shortcut is held after a phrase played: waits until the hold's recognition session
  // listens (a loaded machine can take longer to load the recogniser than to play the phrase, and
  // the hold is to end in the recogniser rather than during its start) and the application has
  // read all the sound server had for it. sessionsBefore: the sessions started before the hold.
  bool caughtUpWithThePhrase(qsizetype sessionsBefore) {
    const QString listening = QStringLiteral("🎙️ ZindoDictationManager: recognition session started");
    if (!runUntil([&] { return output.count(listening) > sessionsBefore; }, 60s)) {
      ADD_FAILURE() << "the recognition session never started:\n" << output.toStdString();
      return false;
    }
    if (!runUntil([&] { return readAllTheSoundServerSent(); }, 30s)) {
      ADD_FAILURE() << "the application never read what it was sent: " << soundServerState.toStdString();
      return false;
    }
    return true;
  }

  // Whether the application, still recording from the sound server pactl reaches, has read all the
  // server sent it: its connections to the server have nothing left unread. What was played before
  // has then reached the application.
  bool readAllTheSoundServerSent() {
    const auto run = [](const QString& program, const QStringList& arguments) {
      QProcess p;
      p.start(program, arguments);
      return p.waitForFinished(10000) && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
    };
    // The server's socket.
    const QString socketPath = QRegularExpression(QStringLiteral("^Server String: (?:unix:)?(\\S+)$"),
                                                  QRegularExpression::MultilineOption)
                                   .match(run(QStringLiteral("pactl"), {QStringLiteral("info")}))
                                   .captured(1);
    soundServerState = QStringLiteral("no server socket");
    if (socketPath.isEmpty()) return false;
    // The application still records from it.
    const QString pid = QString::number(app.processId());
    soundServerState = QStringLiteral("no recording stream of the application on ") + socketPath;
    if (!run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")})
             .contains(QStringLiteral("application.process.id = \"%1\"").arg(pid))) {
      return false;
    }
    // Unix sockets as ss lists them: state, unread bytes, unsent bytes, own path and inode, peer.
    std::set<QString> serverSide;  // the inodes of the application's ends, as the server's ends name them
    std::map<QString, qint64> unread;
    for (const QString& line : run(QStringLiteral("ss"), {QStringLiteral("-x"), QStringLiteral("-H")}).split('\n')) {
      const QStringList f = line.simplified().split(' ');
      if (f.size() < 8) continue;
      unread[f[5]] = f[2].toLongLong();
      if (f[4] == socketPath) serverSide.insert(f[7]);
    }
    int connections = 0;
    for (const QString& inode : socketInodes(app.processId())) {
      if (!serverSide.count(inode)) continue;
      ++connections;
      soundServerState = QStringLiteral("%1 bytes unread").arg(unread[inode]);
      if (unread[inode] != 0) return false;
    }
    soundServerState = QStringLiteral("no connection to ") + socketPath;
    return connections > 0;
  }

  // Whether the window the window manager calls active belongs to pid.
  static bool isActive(qint64 pid) {
    QProcess active;
    active.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")});
    return active.waitForFinished(5000) && QString::fromUtf8(active.readAllStandardOutput()).trimmed() == QString::number(pid);
  }

  // The model requests the agent made, as the mock model server logged them.
  std::vector<QString> modelRequests() const {
    QFile log(home.filePath(QStringLiteral("model.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    std::vector<QString> out;
    for (const QByteArray& line : log.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) out.push_back(QString::fromUtf8(line));
    return out;
  }

  void git(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(repo.path());
    p.start(QStringLiteral("git"), args);
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }

  // The user's settings, written as the settings window would have left them.
  void writeSettings(bool onboardingCompleted) {
    IniDefaultsStore settings(home.filePath(QStringLiteral(".config/Kestrin/Kestrin.ini")));
    settings.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), onboardingCompleted);
    settings.setString(QStringLiteral("selectedWorkspacePath"), repo.path());
    settings.setBool(QStringLiteral("KestrinPersistentHistoryEnabled"), true);
    settings.setString(QStringLiteral("codexExecutablePath"), codexPath);
    // Every permission is there (the session grants the other three), so only the island shows.
    settings.setBool(QStringLiteral("hasScreenContentPermission"), true);
    settings.sync();
  }

  // soundServer: the PulseAudio server the application uses, when not the session's.
  void start(const QString& soundServer = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!soundServer.isEmpty()) env.insert(QStringLiteral("PULSE_SERVER"), soundServer);
    // The recogniser prints a line for each utterance it has decoded.
    if (untilDecoded) env.insert(QStringLiteral("KESTRIN_SPEECH_SCORES"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("KESTRIN_MOCK_MODEL_LOG"), home.filePath(QStringLiteral("model.log")));
    env.remove(QStringLiteral("KestrinAnalyticsProjectToken"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&app, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.readAll()); });
    app.start(QStringLiteral(KESTRIN_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(runUntil([this] { return output.contains("🎯 Kestrin: Version "); }, 20s)) << output.toStdString();
  }

  // A snapshot of the application's windows through AT-SPI, as the agent's tools read them.
  std::optional<QString> snapshot() {
    auto result = runTask(executor.snapshot(QStringLiteral("Kestrin"), {}), 20s);
    if (const auto* s = std::get_if<DesktopSnapshotResult>(&result)) return s->text;
    return std::nullopt;
  }

  // The id of the element whose snapshot line carries role and "name".
  static std::optional<QString> elementID(const QString& text, const QString& role, const QString& name) {
    const QRegularExpression line(QStringLiteral("\\[(e\\d+)\\][^\\n]*%1[^\\n]*\"%2\"")
                                      .arg(QRegularExpression::escape(role), QRegularExpression::escape(name)));
    const auto m = line.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
  }

  // Where the island's window is on the screen, as the X server has it; empty when none shows.
  QRect islandWindow() {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                             QString::number(app.processId()), QStringLiteral("--name"),
                                             QStringLiteral("^Kestrin$"), QStringLiteral("getwindowgeometry"),
                                             QStringLiteral("--shell")});
    if (!search.waitForFinished(10000)) return {};
    const QString shell = QString::fromUtf8(search.readAllStandardOutput());
    const auto value = [&](const char* key) {
      const auto m = QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                        QRegularExpression::MultilineOption)
                         .match(shell);
      return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    if (value("WIDTH") < 1) return {};
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
  }

  // Clicks the collapsed island (the top centre of its window), which opens the panel with the
  // conversation and the composer.
  void clickIsland() {
    const QRect island = islandWindow();
    ASSERT_FALSE(island.isEmpty());
    const int x = island.center().x();
    const int y = island.y() + 12;
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    runUntil([] { return false; }, 300ms);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
  }

  // Types text into the composer; the snapshot that then shows "Send", or nothing when the island
  // has no composer.
  std::optional<QString> type(const QString& text) {
    const std::optional<QString> shown = snapshot();
    if (!shown) return std::nullopt;
    const std::optional<QString> field = elementID(*shown, QString(), QStringLiteral("Message"));
    if (!field) return std::nullopt;
    const DesktopActionOutcome typed = runTask(executor.setText(text, *field, DesktopSetTextMode::replace, {}));
    EXPECT_TRUE(typed.success) << typed.message.toStdString();
    std::optional<QString> withSend;
    runUntil(
        [&] {
          withSend = snapshot();
          return withSend && elementID(*withSend, QString(), QStringLiteral("Send"));
        },
        10s);
    if (!withSend || !elementID(*withSend, QString(), QStringLiteral("Send"))) return std::nullopt;
    return withSend;
  }

  // Clicks into the composer, types text with the keyboard and presses Return; false when the
  // composer is not there or never took the keyboard.
  bool typeWithTheKeyboard(const QString& text) {
    const std::optional<QString> shown = snapshot();
    const std::optional<QString> field = shown ? elementID(*shown, QString(), QStringLiteral("Message")) : std::nullopt;
    if (!field) return false;
    const std::optional<DesktopElementRef> ref = runTask(executor.element(*field, {}));
    if (!ref) return false;
    const std::optional<DesktopRect> frame = runTask(sharedService()->frame(*ref, {}));
    if (!frame) return false;
    xdotool({QStringLiteral("mousemove"), QString::number(int(frame->x + frame->width / 2)),
             QString::number(int(frame->y + frame->height / 2))});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    const bool focused = runUntil(
        [&] {
          QProcess focus;
          focus.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowpid")});
          return focus.waitForFinished(5000) &&
                 QString::fromUtf8(focus.readAllStandardOutput()).trimmed() == QString::number(app.processId());
        },
        10s);
    if (!focused) return false;
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    return true;
  }

  // Presses Send by its id in island, the executor's latest snapshot.
  bool pressSend(const QString& island) {
    const std::optional<QString> button = elementID(island, QString(), QStringLiteral("Send"));
    if (!button) return false;
    const DesktopActionOutcome pressed = runTask(executor.perform(DesktopElementAction::press, *button, {}));
    EXPECT_TRUE(pressed.success) << pressed.message.toStdString();
    return pressed.success;
  }

  // Types text into the composer and presses Send; false when the island has no composer.
  bool send(const QString& text) {
    const std::optional<QString> island = type(text);
    return island && pressSend(*island);
  }

  bool pressButton(const QString& name) {
    const std::optional<QString> shown = snapshot();
    if (!shown) return false;
    const std::optional<QString> button = elementID(*shown, QString(), name);
    if (!button) return false;
    return runTask(executor.perform(DesktopElementAction::press, *button, {})).success;
  }

  // Starts the application (on soundServer, when given) and waits until a hold can be heard: the
  // island is up and the accessibility permission is granted. Check with ASSERT_NO_FATAL_FAILURE.
  void startReadyForHolds(const QString& soundServer = {}) {
    start(soundServer);
    ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();
    ASSERT_TRUE(runUntil([this] { return output.contains(QStringLiteral("🔑 Permissions - accessibility: true")); }, 20s))
        << output.toStdString();
  }

  // Starts server, then the application on it with the onboarding done, ready for a hold. Check
  // with ASSERT_NO_FATAL_FAILURE.
  void startOnSoundServer(PrivateSoundServer& server) {
    ASSERT_TRUE(server.start());
    writeSettings(true);
    startReadyForHolds(server.address());
  }

  // Whether the island window of the application is in the accessibility tree.
  bool islandFound() {
    const std::optional<QString> shown = snapshot();
    return shown && shown->contains(QStringLiteral("AXApplication \"Kestrin\"")) &&
           shown->contains(QStringLiteral("AXGroup \"Kestrin\""));
  }

  bool islandShows(const QString& text, std::chrono::milliseconds limit) {
    return runUntil(
        [&] {
          const std::optional<QString> shown = snapshot();
          return shown && shown->contains(text);
        },
        limit);
  }

  // Ends the application with the signal and checks how it ended and what it left.
  void quitWith(int signalNumber) {
    const std::set<qint64> ours = descendants(app.processId());
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), signalNumber), 0);
    ASSERT_TRUE(app.waitForFinished(20000)) << output.toStdString();
    output += QString::fromUtf8(app.readAll());
    expectEndedCleanly(ours);
  }

  // The application, ended, exited with status 0, printed nothing alarming and left none of ours
  // (its processes before it ended) running.
  void expectEndedCleanly(const std::set<qint64>& ours) {
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    for (const QString& alarming : kAlarming) {
      EXPECT_FALSE(output.contains(alarming)) << alarming.toStdString() << " in:\n" << output.toStdString();
    }
    EXPECT_TRUE(runUntil(
        [&] {
          for (qint64 pid : ours)
            if (processExists(pid)) return false;
          return true;
        },
        10s))
        << "processes of the application outlived it";
  }

  QStringList soundModules;
  QTemporaryDir home;
  QTemporaryDir repo;
  QString codexPath;
  QProcess app;
  QString output;
  // Set before start(): a hold lasts until the application's recogniser has decoded the phrase
  // (dictation pastes a transcript that comes within 3 s of the release; a later one goes to the
  // clipboard), however slowly a loaded machine decodes.
  bool untilDecoded = false;
  QString soundServerState;  // what readAllTheSoundServerSent last saw
  AXDesktopActionExecutor executor{sharedService(), [] { return true; }};
};

TEST_F(KestrinApplicationDesktopTest, TheIslandShowsNoConnectionIsOpenedAndEitherSignalQuitsCleanly) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    output.clear();
    writeSettings(true);
    start();
    EXPECT_TRUE(output.contains(QStringLiteral("🎯 Kestrin: Starting...\n🎯 Kestrin: Version " KESTRIN_TEST_PROJECT_VERSION)))
        << output.toStdString();
    // The recorder's provider was chosen the standard way, which names it.
    EXPECT_TRUE(output.contains(QStringLiteral("🎙️ Transcription: using on-device pocketsphinx\n"))) << output.toStdString();
    // The island is on screen and in the accessibility tree.
    ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();
    // Idle for a few permission polls: with no analytics token, nothing of its own goes out.
    runUntil([] { return false; }, 4s);
    EXPECT_EQ(internetSockets(app.processId()), QStringList());
    // Nothing of the agent runs before a request.
    for (qint64 pid : descendants(app.processId())) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
      if (comm.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(comm.readAll().contains("codex"));
      }
    }
    quitWith(signalNumber);
    QObject::disconnect(&app, nullptr, nullptr, nullptr);
  }
}

// The colours ("#RRGGBB") of the root window's pixels in area, row by row, read by ImageMagick.
std::vector<QString> rootColours(const QRect& area) {
  QProcess import;
  import.start(QStringLiteral("import"),
               {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
                QStringLiteral("+repage"), QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("txt:-")});
  if (!import.waitForFinished(10000)) return {};
  std::vector<QString> out;
  static const QRegularExpression pixel(QStringLiteral("^\\d+,\\d+: .*(#[0-9A-F]{6})"));
  for (const QString& line : QString::fromUtf8(import.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    const auto m = pixel.match(line);
    if (m.hasMatch()) out.push_back(m.captured(1));
  }
  return out;
}

int brightness(const QString& colour) {
  return colour.mid(1, 2).toInt(nullptr, 16) + colour.mid(3, 2).toInt(nullptr, 16) + colour.mid(5, 2).toInt(nullptr, 16);
}

// A compositor that stops or starts while the application runs, with no expansion or placement
// after it: the idle island is cut to its shape at once where none blends it (the desktop shows
// beside it, not a black box) and casts its shadows where one does.
TEST_F(KestrinApplicationDesktopTest, TheIdleIslandFollowsACompositorThatStopsOrStarts) {
  const QString desktop = QStringLiteral("#E8E4D8");
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), desktop}), 0);
  CompositorProcess compositor;
  const auto setCompositor = [&](bool on) {
    ASSERT_NO_FATAL_FAILURE(compositor.set(on));
    runUntil([] { return false; }, 500ms);
  };
  // The window's outermost columns, beside the island and its head: the desktop where no
  // compositor runs; with one, a shadow darkens one side at least (the head's or the island's)
  // against the desktop under the window.
  const auto looksPlain = [&](const QRect& island) {
    for (const int x : {island.left(), island.left() + 1, island.right() - 1, island.right()}) {
      for (const QString& c : rootColours(QRect(x, island.y(), 1, island.height()))) {
        if (c != desktop) return false;
      }
    }
    return true;
  };
  const auto looksComposited = [&](const QRect& island) {
    const int y = island.y() + island.height() / 2;
    int darkest = 0;
    for (const int x : {island.left() + 1, island.right() - 1}) {
      const std::vector<QString> beside = rootColours(QRect(x, y, 1, 1));
      const std::vector<QString> under = rootColours(QRect(x, island.bottom() + 30, 1, 1));
      if (beside.size() != 1 || under.size() != 1) return false;
      darkest = std::max(darkest, brightness(under[0]) - brightness(beside[0]));
    }
    return darkest > 3;
  };
  const auto save = [&](const QRect& island, const QString& name) {
    const QString dir = qEnvironmentVariable("KESTRIN_BUILD_DIR") + QStringLiteral("/test-artifacts");
    QDir().mkpath(dir);
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("%1x60+%2+0").arg(island.width() + 50).arg(island.x() - 25),
                       QStringLiteral("+repage"), dir + QStringLiteral("/app-island-%1.png").arg(name)});
  };

  for (const bool atLaunch : {true, false}) {
    SCOPED_TRACE(atLaunch ? "a compositor at launch that stops" : "none at launch, one starts");
    ASSERT_NO_FATAL_FAILURE(setCompositor(atLaunch));
    output.clear();
    writeSettings(true);
    start();
    ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();
    QRect island;
    ASSERT_TRUE(runUntil([&] { return !(island = islandWindow()).isEmpty(); }, 10s));
    runUntil([] { return false; }, 1s);
    const auto looksRight = [&](bool composited) {
      return composited ? looksComposited(island) : looksPlain(island);
    };
    EXPECT_TRUE(looksRight(atLaunch));
    save(island, atLaunch ? QStringLiteral("composited-at-launch") : QStringLiteral("plain-at-launch"));

    ASSERT_NO_FATAL_FAILURE(setCompositor(!atLaunch));
    EXPECT_TRUE(runUntil([&] { return looksRight(!atLaunch); }, 5s));
    save(island, atLaunch ? QStringLiteral("after-the-compositor-stopped") : QStringLiteral("after-one-started"));
    EXPECT_EQ(islandWindow(), island) << "the window stayed where it was";

    quitWith(SIGTERM);
    QObject::disconnect(&app, nullptr, nullptr, nullptr);
  }
  ASSERT_NO_FATAL_FAILURE(setCompositor(false));
  QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-def")});
}

// Holding Control+Alt while a phrase plays into the virtual microphone: the shortcut monitor,
// the recorder and the coordinator as the application wires them, ending in the history file.
TEST_F(KestrinApplicationDesktopTest, SpokenRequestsRunFromTheShortcutToTheHistory) {
  writeSettings(true);
  start();
  ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();
  // The shortcut monitor starts once Accessibility has been read as granted.
  ASSERT_TRUE(runUntil([this] { return output.contains(QStringLiteral("🔑 Permissions - accessibility: true")); }, 20s))
      << output.toStdString();
  const QString history = home.filePath(QStringLiteral(".local/share/Kestrin/history/history.jsonl"));
  const auto historyText = [&] {
    QFile f(history);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  const auto say = [&](const QString& name, const QString& phrase) {
    const std::optional<QString> wav = renderPhrase(home.path(), name, phrase);
    ASSERT_TRUE(wav);
    ASSERT_TRUE(holdWhilePlaying("Alt_L", *wav));
  };

  // A fixed workspace command: the repository's status lands in the history.
  say(QStringLiteral("status"), QStringLiteral("what is the status"));
  ASSERT_TRUE(runUntil([&] { return output.contains(QStringLiteral("🗣️ Companion received transcript: ")); }, 30s))
      << output.toStdString();
  EXPECT_TRUE(runUntil([&] { return historyText().contains(QStringLiteral("untracked-notes.txt")); }, 30s))
      << output.toStdString() << historyText().toStdString() << filesUnder(home.path()).toStdString();

  // A question that the agent answers through the pinned Codex and the mock model.
  say(QStringLiteral("question"), QStringLiteral("what time is it"));
  EXPECT_TRUE(runUntil([&] { return historyText().contains(QStringLiteral("Echo: ")); }, 120s))
      << output.toStdString() << historyText().toStdString();
  EXPECT_TRUE(historyText().contains(QStringLiteral("what time is it"))) << historyText().toStdString();

  // The history is the user's alone, and the application itself opened no internet socket while
  // the agent talked to the model.
  EXPECT_EQ(modeOf(home.filePath(QStringLiteral(".local/share/Kestrin"))), 0700);
  EXPECT_EQ(modeOf(home.filePath(QStringLiteral(".local/share/Kestrin/history"))), 0700);
  EXPECT_EQ(modeOf(history), 0600);
  EXPECT_EQ(internetSockets(app.processId()), QStringList());
  bool agentRuns = false;
  for (qint64 pid : descendants(app.processId())) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().contains("codex")) agentRuns = true;
  }
  EXPECT_TRUE(agentRuns) << "the agent is expected to be running before the quit";
  // Quitting ends the agent's processes with the application.
  quitWith(SIGTERM);
}

// The microphone the user chose is plugged in only after the launch: the next hold records from
// it (the phrase plays into it alone; the default microphone hears nothing).
TEST_F(KestrinApplicationDesktopTest, AMicrophonePluggedInAfterLaunchIsUsedAtTheNextHold) {
  const QString suffix = QString::number(::getpid());
  const QString feed = QStringLiteral("kestrin_late_feed_") + suffix;
  const QString microphone = QStringLiteral("kestrin_late_mic_") + suffix;
  writeSettings(true);
  {
    IniDefaultsStore settings(home.filePath(QStringLiteral(".config/Kestrin/Kestrin.ini")));
    settings.setString(QStringLiteral("selectedAudioInputDeviceUID"), microphone);
    settings.sync();
  }
  ASSERT_NO_FATAL_FAILURE(startReadyForHolds());
  const std::optional<QString> wav = renderPhrase(home.path(), QStringLiteral("time"), QStringLiteral("what time is it"));
  ASSERT_TRUE(wav);

  // Plugged in now: a sink to play into and the microphone that hears it.
  ASSERT_TRUE(loadSoundModule({"module-null-sink", "sink_name=" + feed, "rate=16000", "channels=1", "format=s16le",
                               "sink_properties=device.description=Kestrin_Late_Feed"}));
  ASSERT_TRUE(loadSoundModule({"module-remap-source", "master=" + feed + ".monitor", "source_name=" + microphone,
                               "source_properties=device.description=Kestrin_Late_Mic"}));

  // While the shortcut is held the application records from the new microphone, and what is
  // said into it becomes the request.
  const qsizetype sessionsBefore = output.count(QStringLiteral("🎙️ ZindoDictationManager: recognition session started"));
  xdotool({"keydown", "Control_L"});
  xdotool({"keydown", "Alt_L"});
  const bool recordsTheNewMicrophone = runUntil([&] { return recordingSources().contains(microphone); }, 20s);
  QProcess paplay;
  paplay.start("paplay", {"--latency-msec=1000", "--device=" + feed, *wav});
  const bool played = runUntil([&] { return paplay.state() == QProcess::NotRunning; }, 20s);
  const bool caughtUp = played && caughtUpWithThePhrase(sessionsBefore);
  xdotool({"keyup", "Alt_L"});
  xdotool({"keyup", "Control_L"});
  EXPECT_TRUE(recordsTheNewMicrophone) << recordingSources().join(' ').toStdString() << output.toStdString();
  ASSERT_TRUE(played);
  ASSERT_TRUE(caughtUp);
  EXPECT_TRUE(runUntil([&] { return output.contains(QStringLiteral("🗣️ Companion received transcript: ")); }, 30s))
      << output.toStdString();
  quitWith(SIGTERM);
}

// The sound server stops answering (SIGSTOP) while the application runs on it: a hold of the
// shortcut leaves the island answering the accessibility bus, ends with the reason printed, and
// once the server is back the next hold is heard.
TEST_F(KestrinApplicationDesktopTest, AHoldOnAHungSoundServerLeavesTheIslandAnsweringAndTheNextHoldIsHeard) {
  PrivateSoundServer server;
  ASSERT_NO_FATAL_FAILURE(startOnSoundServer(server));
  const std::optional<QString> wav = renderPhrase(home.path(), QStringLiteral("time"), QStringLiteral("what time is it"));
  ASSERT_TRUE(wav);
  const QString noAnswer = QStringLiteral("the microphone didn't answer. try again.");

  server.pause();
  xdotool({"keydown", "Control_L"});
  xdotool({"keydown", "Alt_L"});
  EXPECT_TRUE(runUntil([&] { return output.contains(QStringLiteral("start requested")); }, 10s)) << output.toStdString();
  // While the microphone waits on the server, the application answers at once.
  QElapsedTimer answering;
  answering.start();
  EXPECT_TRUE(islandFound());
  EXPECT_LT(answering.elapsed(), 2000);
  EXPECT_TRUE(runUntil([&] { return output.contains(noAnswer); }, 10s)) << output.toStdString();
  xdotool({"keyup", "Alt_L"});
  xdotool({"keyup", "Control_L"});
  EXPECT_TRUE(islandFound());

  // Back: the next hold records what is said.
  server.resume();
  {
    ScopedSoundServer paplayToo(server.address());
    ASSERT_TRUE(holdWhilePlaying("Alt_L", *wav, QString::fromLatin1(PrivateSoundServer::feedSink)));
  }
  EXPECT_TRUE(runUntil([&] { return output.contains(QStringLiteral("🗣️ Companion received transcript: ")); }, 30s))
      << output.toStdString();
  // The failed start printed its line; anything else alarming still counts.
  const qsizetype failure = output.indexOf(QStringLiteral("❌ ZindoDictationManager: failed to start recognition session"));
  ASSERT_GE(failure, 0);
  output.remove(failure, output.indexOf(QLatin1Char('\n'), failure) - failure);
  quitWith(SIGTERM);
}

// Quitting while a hold waits on a sound server that stopped answering (SIGSTOP): the application
// ends by itself, cleanly and with status 0, without waiting for the server.
TEST_F(KestrinApplicationDesktopTest, QuittingWhileAHoldWaitsOnAHungSoundServerEndsCleanly) {
  PrivateSoundServer server;
  ASSERT_NO_FATAL_FAILURE(startOnSoundServer(server));
  const std::optional<QString> wav = renderPhrase(home.path(), QStringLiteral("time"), QStringLiteral("what time is it"));
  ASSERT_TRUE(wav);
  const QString startRequested = QStringLiteral("start requested (keyboardShortcut)");

  // One ordinary hold first.
  {
    ScopedSoundServer paplayToo(server.address());
    ASSERT_TRUE(holdWhilePlaying("Alt_L", *wav, QString::fromLatin1(PrivateSoundServer::feedSink)));
  }
  ASSERT_TRUE(runUntil([&] { return output.contains(QStringLiteral("🗣️ Companion received transcript: ")); }, 30s))
      << output.toStdString();

  // The server hangs; a hold waits on it for a second, and the application is told to quit.
  server.pause();
  xdotool({"keydown", "Control_L"});
  xdotool({"keydown", "Alt_L"});
  EXPECT_TRUE(runUntil([&] { return output.count(startRequested) == 2; }, 10s)) << output.toStdString();
  runUntil([] { return false; }, 1s);
  const std::set<qint64> ours = descendants(app.processId());
  ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
  const bool ended = app.waitForFinished(20000);
  xdotool({"keyup", "Alt_L"});
  xdotool({"keyup", "Control_L"});
  ASSERT_TRUE(ended) << "still running 20 s after SIGTERM:\n" << output.toStdString();
  output += QString::fromUtf8(app.readAll());
  // The hold may have given up on the microphone before the quit reached it.
  const qsizetype failure = output.indexOf(QStringLiteral("❌ ZindoDictationManager: failed to start recognition session"));
  if (failure >= 0) output.remove(failure, output.indexOf(QLatin1Char('\n'), failure) - failure);
  expectEndedCleanly(ours);
  EXPECT_FALSE(output.contains(QStringLiteral("Assertion"))) << output.toStdString();
}

// The sound server restarts while the application runs (at once, and after a while away): once
// it is back, the next hold records what is said.
TEST_F(KestrinApplicationDesktopTest, RecordingComesBackAfterTheSoundServerRestarts) {
  PrivateSoundServer server;
  ASSERT_NO_FATAL_FAILURE(startOnSoundServer(server));
  const std::optional<QString> wav = renderPhrase(home.path(), QStringLiteral("time"), QStringLiteral("what time is it"));
  ASSERT_TRUE(wav);
  const QString heard = QStringLiteral("🗣️ Companion received transcript: ");
  // The application is connected to the server again (its microphone list follows the server).
  const auto reconnected = [&] {
    return runUntil(
        [&] {
          const std::optional<QString> clients = server.pactl({QStringLiteral("list"), QStringLiteral("clients")});
          return clients && clients->contains(QStringLiteral("application.name = \"Kestrin\""));
        },
        20s);
  };
  const auto holdIsHeard = [&](qsizetype times) {
    {
      ScopedSoundServer paplayToo(server.address());
      if (!holdWhilePlaying("Alt_L", *wav, QString::fromLatin1(PrivateSoundServer::feedSink))) return false;
    }
    return runUntil([&] { return output.count(heard) >= times; }, 30s);
  };

  ASSERT_TRUE(reconnected());
  ASSERT_TRUE(holdIsHeard(1)) << output.toStdString();

  // Restarted at once.
  server.end();
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(reconnected()) << output.toStdString();
  EXPECT_TRUE(holdIsHeard(2)) << output.toStdString();

  // Away for a while, then back.
  server.end();
  // The span away is the situation under test; nothing of the application's is there to wait for.
  runUntil([] { return false; }, 9s);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(reconnected()) << output.toStdString();
  EXPECT_TRUE(holdIsHeard(3)) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("❌"))) << output.toStdString();
  quitWith(SIGTERM);
}

// The sound server goes away and comes back; Control+Alt is held the moment it is back, before
// the application has reconnected by itself: what is said is heard. A hold while it is away is
// refused.
TEST_F(KestrinApplicationDesktopTest, AHoldTheMomentTheSoundServerIsBackIsHeard) {
  PrivateSoundServer server;
  ASSERT_NO_FATAL_FAILURE(startOnSoundServer(server));
  const std::optional<QString> wav = renderPhrase(home.path(), QStringLiteral("time"), QStringLiteral("what time is it"));
  ASSERT_TRUE(wav);
  const QString heard = QStringLiteral("🗣️ Companion received transcript: ");
  const QString refused = QStringLiteral("🎙️ ZindoDictationManager: permissions missing or denied");
  const QString requested = QStringLiteral("start requested (keyboardShortcut)");
  // The microphone is seen, and a hold is heard (the capture has a connection to lose).
  ASSERT_TRUE(runUntil([&] { return output.contains(QStringLiteral("mic: true")); }, 20s)) << output.toStdString();
  {
    ScopedSoundServer paplayToo(server.address());
    ASSERT_TRUE(holdWhilePlaying("Alt_L", *wav, QString::fromLatin1(PrivateSoundServer::feedSink)));
  }
  ASSERT_TRUE(runUntil([&] { return output.count(heard) == 1; }, 30s)) << output.toStdString();

  // Away: the application sees the microphone gone, and a hold is refused.
  server.end();
  ASSERT_TRUE(runUntil([&] { return output.lastIndexOf(QStringLiteral("mic: false")) > output.lastIndexOf(QStringLiteral("mic: true")); }, 20s))
      << output.toStdString();
  xdotool({"keydown", "Control_L"});
  xdotool({"keydown", "Alt_L"});
  const bool refusedWhileAway = runUntil([&] { return output.count(requested) == 2 && output.count(refused) == 1; }, 10s);
  xdotool({"keyup", "Alt_L"});
  xdotool({"keyup", "Control_L"});
  ASSERT_TRUE(refusedWhileAway) << output.toStdString();

  // Back, and held at once.
  ASSERT_TRUE(server.start());
  {
    ScopedSoundServer paplayToo(server.address());
    ASSERT_TRUE(holdWhilePlaying("Alt_L", *wav, QString::fromLatin1(PrivateSoundServer::feedSink)));
  }
  EXPECT_TRUE(runUntil([&] { return output.count(heard) == 2; }, 30s)) << output.toStdString();
  EXPECT_EQ(output.count(refused), 1) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("❌"))) << output.toStdString();
  quitWith(SIGTERM);
}

// Text selected in another application, then a question about "this" typed into the island: the
// agent's turn carries the selection in its fence, and no screen image is taken or sent.
TEST_F(KestrinApplicationDesktopTest, AQuestionAboutTheSelectionSendsTheSelectedTextAndNoScreenImage) {
  writeSettings(true);
  start();
  ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();

  // The GTK fixture under a name without "kestrin" in it: the island is looked up by name.
  const QString notes = home.filePath(QStringLiteral("bin/notes-fixture"));
  ASSERT_TRUE(QFile::link(fixturePath("kestrin-gtk-fixture"), notes));
  FixtureApp fixture(notes);
  ASSERT_TRUE(fixture.waitForLine(QStringLiteral("ready")));
  ASSERT_TRUE(runUntil([&] { return isActive(fixture.pid()); }, 15s));
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("kestrels hover into the wind")});
  ASSERT_TRUE(fixture.waitForLine(QStringLiteral("entry: kestrels hover into the wind"))) << fixture.lines().join('|').toStdString();
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});

  const QString screens = CodexScreenContextRequestRunner::privateImageFolder();
  const auto screenshots = [&] {
    return QDir(screens).entryList({QStringLiteral("kestrin-screen-*.jpg")}, QDir::Files);
  };
  const QStringList before = screenshots();
  clickIsland();
  ASSERT_TRUE(runUntil([this] { return snapshot().value_or(QString()).contains(QStringLiteral("\"Message\"")); }, 10s))
      << snapshot().value_or(QString()).toStdString();
  // Typed as a person types: a click into the composer lends it the keyboard, Return sends and
  // gives the keyboard back.
  ASSERT_TRUE(typeWithTheKeyboard(QStringLiteral("explain this")));
  bool imageSeen = false;
  EXPECT_TRUE(runUntil(
      [&] {
        imageSeen = imageSeen || screenshots() != before;
        const std::optional<QString> shown = snapshot();
        return shown && shown->contains(QStringLiteral("Echo: The user selected text in "));
      },
      120s))
      << snapshot().value_or(QString()).toStdString() << output.toStdString();
  EXPECT_FALSE(imageSeen);

  // What the model was sent: the question with the selection in its fence, and no image.
  bool fenced = false;
  const std::vector<QString> requests = modelRequests();
  for (const QString& request : requests) {
    EXPECT_FALSE(request.contains(QStringLiteral("input_image"))) << request.toStdString();
    fenced = fenced || (request.contains(QStringLiteral("Question:\\nexplain this")) &&
                        request.contains(QStringLiteral("<selected_text>\\nkestrels hover into the wind\\n</selected_text>")));
  }
  EXPECT_TRUE(fenced) << QStringList(requests.begin(), requests.end()).join('\n').toStdString();
  // The selection is still there, untouched.
  EXPECT_EQ(fixture.lines().last(), QStringLiteral("entry: kestrels hover into the wind"));
  quitWith(SIGTERM);
}

TEST_F(KestrinApplicationDesktopTest, TypedRequestsRunFromTheIslandsComposer) {
  // The fixture starts only for the desktop action at the end: its name also holds "kestrin", and
  // the island is looked up by name.
  writeSettings(true);
  start();
  ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();
  clickIsland();
  // The composer must be there to type into: an island without one fails here.
  ASSERT_TRUE(runUntil([this] { return snapshot().value_or(QString()).contains(QStringLiteral("\"Message\"")); }, 10s))
      << "the island has no composer (\"Message\") to type into; it shows:\n"
      << snapshot().value_or(QString()).toStdString();

  // A fixed workspace command: the repository's status.
  ASSERT_TRUE(send(QStringLiteral("what is the git status")));
  EXPECT_TRUE(islandShows(QStringLiteral("untracked-notes.txt"), 60s)) << snapshot().value_or(QString()).toStdString();

  // A question the model answers.
  ASSERT_TRUE(send(QStringLiteral("tell me about kestrels")));
  EXPECT_TRUE(islandShows(QStringLiteral("Echo: tell me about kestrels"), 120s))
      << snapshot().value_or(QString()).toStdString();

  // The memory tool writes the profile.
  ASSERT_TRUE(send(QStringLiteral("tool memory_write {\"file\":\"profile\",\"content\":\"Likes kestrels.\"}")));
  EXPECT_TRUE(islandShows(QStringLiteral("Tool said"), 120s)) << snapshot().value_or(QString()).toStdString();

  // History and memory are private to the user.
  const QString data = home.filePath(QStringLiteral(".local/share/Kestrin"));
  EXPECT_EQ(modeOf(data), 0700);
  EXPECT_EQ(modeOf(data + QStringLiteral("/history/history.jsonl")), 0600);
  QDirIterator files(data, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  int memoryFiles = 0;
  while (files.hasNext()) {
    const QString path = files.next();
    const bool dir = files.fileInfo().isDir();
    EXPECT_EQ(modeOf(path), dir ? 0700 : 0600) << path.toStdString();
    if (path.endsWith(QStringLiteral("PROFILE.md"))) ++memoryFiles;
  }
  EXPECT_EQ(memoryFiles, 1);

  // The agent talked to the mock model from its own network; the application itself opened none.
  EXPECT_EQ(internetSockets(app.processId()), QStringList());
  EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("model.log"))));

  quitWith(SIGTERM);
}

// A screen question stopped from the island while the model is still answering leaves no image in
// the private folder; a typed desktop action then presses the Qt fixture's "Share" through the
// kestrin tools.
TEST_F(KestrinApplicationDesktopTest, AStoppedScreenQuestionLeavesNoImageAndADesktopActionPressesShare) {
  writeSettings(true);
  start();
  ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();
  clickIsland();
  ASSERT_TRUE(runUntil([this] { return snapshot().value_or(QString()).contains(QStringLiteral("\"Message\"")); }, 10s))
      << snapshot().value_or(QString()).toStdString();
  // The capture writes its image into this folder and removes it when the turn ends.
  const QString screens = CodexScreenContextRequestRunner::privateImageFolder();
  ASSERT_FALSE(screens.isEmpty());
  const auto screenshots = [&] {
    return QDir(screens).entryList({QStringLiteral("kestrin-screen-*.jpg")}, QDir::Files);
  };
  const QStringList before = screenshots();
  ASSERT_TRUE(send(QStringLiteral("slow 30 what is on my screen")));
  // The model has begun its slow answer: the image exists and the composer offers "Stop".
  EXPECT_TRUE(runUntil([&] { return screenshots().size() > before.size(); }, 60s))
      << output.toStdString() << screenshots().join(' ').toStdString();
  ASSERT_TRUE(islandShows(QStringLiteral("\"Stop\""), 60s)) << snapshot().value_or(QString()).toStdString();
  ASSERT_TRUE(pressButton(QStringLiteral("Stop"))) << snapshot().value_or(QString()).toStdString();
  EXPECT_TRUE(islandShows(QStringLiteral("\"Stopped.\""), 30s)) << snapshot().value_or(QString()).toStdString();
  EXPECT_FALSE(snapshot().value_or(QString()).contains(QStringLiteral("\"Stop\"")));
  EXPECT_TRUE(runUntil([&] { return screenshots() == before; }, 30s)) << screenshots().join(' ').toStdString();

  // A desktop action on the fixture through the kestrin tools. The request is typed and "Send"
  // found before the fixture's window exists: its name also holds "kestrin", and the island is
  // looked up by name. "Send" shows only once the composer holds text.
  const std::optional<QString> typed = type(QStringLiteral("press Share in kestrin-qt-fixture"));
  ASSERT_TRUE(typed) << snapshot().value_or(QString()).toStdString();
  FixtureApp fixture(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(fixture.waitForLine(QStringLiteral("ready")));
  ASSERT_TRUE(pressSend(*typed));
  EXPECT_TRUE(fixture.waitForLine(QStringLiteral("share clicked 1"), 120s)) << fixture.lines().join('|').toStdString();
  runUntil([] { return false; }, 300ms);
  EXPECT_EQ(fixture.lines().filter(QStringLiteral("share clicked")).size(), 1) << fixture.lines().join('|').toStdString();

  quitWith(SIGTERM);
}

// Holding Control+Shift over the GTK fixture's focused entry while a phrase plays: system dictation
// as the application wires it pastes the raw words, then the cleaned text from the formatter's agent.
TEST_F(KestrinApplicationDesktopTest, DictationIntoAFocusedEntryShowsTheRawThenTheCleanedText) {
  writeSettings(true);
  untilDecoded = true;
  start();
  ASSERT_TRUE(runUntil([this] { return islandFound(); }, 30s)) << output.toStdString();
  ASSERT_TRUE(runUntil([this] { return output.contains(QStringLiteral("🔑 Permissions - accessibility: true")); }, 20s))
      << output.toStdString();
  const std::optional<QString> wav = renderPhrase(home.path(), QStringLiteral("time"), QStringLiteral("what time is it"));
  ASSERT_TRUE(wav);

  FixtureApp entry(fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(entry.waitForLine(QStringLiteral("ready")));
  // Its window active and its entry focused, as dictation will find it.
  ASSERT_TRUE(runUntil(
      [&] {
        const DesktopFocusedField focused = runTask(sharedService()->focusedField(entry.pid(), {}));
        return focused.element && focused.role == QStringLiteral("AXTextField");
      },
      30s));
  // GTK selects an entry's text when it takes the focus; a selection would make the speech an edit
  // instruction, so start from an empty entry.
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
  ASSERT_TRUE(entry.waitForLine(QStringLiteral("entry:")));

  EXPECT_TRUE(holdWhilePlaying("Shift_L", *wav));

  EXPECT_TRUE(entry.waitForLine(QStringLiteral("entry: what time is it"), 30s))
      << entry.lines().join('|').toStdString() << output.toStdString();
  EXPECT_TRUE(entry.waitForLine(QStringLiteral("entry: What time is it."), 90s))
      << entry.lines().join('|').toStdString() << output.toStdString();
  runUntil([] { return false; }, 500ms);
  // The raw text was replaced, not added to.
  EXPECT_EQ(entry.lines().last(), QStringLiteral("entry: What time is it.")) << entry.lines().join('|').toStdString();

  quitWith(SIGTERM);
}

}  // namespace
}  // namespace kestrin::test
