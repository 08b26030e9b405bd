#pragma once
// A sound server of the test's own, with one microphone fed from a sink, on a socket of its own:
// a test can stop it (as a hung server), end it and start it again on the same socket, while the
// headless session's server goes on for everything else. ScopedSoundServer points the process's
// PulseAudio clients at it (those that connect while it is in force); ResumeWatchdog lets a test
// that would block on the stopped server fail instead of hang.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrin::test {

class PrivateSoundServer {
 public:
  // The sink that feeds the microphone, and the microphone (the server's default source).
  static constexpr const char* feedSink = "private_feed";
  static constexpr const char* microphone = "private_mic";

  PrivateSoundServer() {
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    QDir(dir_.path()).mkpath(QStringLiteral("xdg"));
    QFile::setPermissions(dir_.filePath(QStringLiteral("xdg")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(dir_.filePath(QStringLiteral("private.pa")));
    if (config.open(QIODevice::WriteOnly)) {
      config.write(QStringLiteral(
                       "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                       "load-module module-null-sink sink_name=private_feed sink_properties=device.description=Private_Feed\n"
                       "load-module module-remap-source master=private_feed.monitor source_name=private_mic "
                       "source_properties=device.description=Private_Mic\n"
                       "set-default-source private_mic\n")
                       .arg(dir_.filePath(QStringLiteral("native")))
                       .toUtf8());
    }
  }
  ~PrivateSoundServer() { end(); }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  QString address() const { return QStringLiteral("unix:") + dir_.filePath(QStringLiteral("native")); }

  // Starts the server and waits until it answers.
  bool start() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("xdg")));
    // The session's server holds the server's name on the session bus; this one goes without.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no-bus")));
    server_.setProcessEnvironment(environment);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.setStandardOutputFile(QProcess::nullDevice());
    server_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("-F"), dir_.filePath(QStringLiteral("private.pa")),
                   QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--enable-memfd=no"), QStringLiteral("--log-target=stderr"),
                   QStringLiteral("--log-level=error")});
    if (!server_.waitForStarted(5000)) return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      if (server_.state() == QProcess::Running && run({QStringLiteral("info")}, 2000)) return true;
      QThread::msleep(20);
    }
    return false;
  }
  void pause() { ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP); }
  void resume() { ::kill(static_cast<pid_t>(server_.processId()), SIGCONT); }
  void end() {
    if (server_.state() == QProcess::NotRunning) return;
    resume();
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
      server_.kill();
      server_.waitForFinished(5000);
    }
  }

  // pactl against this server; its output, or nothing when it failed.
  std::optional<QString> pactl(const QStringList& args) {
    QString output;
    if (!run(args, 5000, &output)) return std::nullopt;
    return output;
  }

  // Plays wav into the microphone in real time and waits for the end. The player's buffer is one a
  // starved player cannot run dry on a loaded machine (a gap of silence would split the phrase).
  bool play(const QString& wav) {
    return QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("-s"), address(), QStringLiteral("--latency-msec=1000"),
                                                        QStringLiteral("--device=%1").arg(QLatin1String(feedSink)), wav}) == 0;
  }

 private:
  bool run(const QStringList& args, int limitMs, QString* output = nullptr) {
    QProcess p;
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), address()} + args);
    if (!p.waitForFinished(limitMs)) {
      p.kill();
      p.waitForFinished(2000);
      return false;
    }
    if (output) *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

  QTemporaryDir dir_;
  QProcess server_;
};

// PULSE_SERVER for the scope.
class ScopedSoundServer {
 public:
  explicit ScopedSoundServer(const QString& address) : saved_(qgetenv("PULSE_SERVER")) {
    qputenv("PULSE_SERVER", address.toUtf8());
  }
  ~ScopedSoundServer() { qputenv("PULSE_SERVER", saved_); }
  ScopedSoundServer(const ScopedSoundServer&) = delete;
  ScopedSoundServer& operator=(const ScopedSoundServer&) = delete;

 private:
  QByteArray saved_;
};

// While the server is stopped: resumes it when the test has not said it is done within the limit,
// so a main thread blocked on the server fails the test instead of hanging it.
class ResumeWatchdog {
 public:
  ResumeWatchdog(PrivateSoundServer& server, std::chrono::seconds limit) {
    thread_ = std::thread([this, &server, limit] {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
        fired_ = true;
        server.resume();
      }
    });
  }
  ~ResumeWatchdog() { finish(); }
  // The test got through; true when the watchdog had to resume the server first.
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace kestrin::test
