#pragma once
// A fixture application run as a real child process for a desktop test: its standard output is
// collected line by line, and it is stopped (and reaped) when the test ends.

#include <QProcess>
#include <QStringList>
#include <chrono>

#include "support/EventLoop.h"

namespace kestrin::test {

class FixtureApp {
 public:
  FixtureApp(const QString& executable, QStringList args = {}) {
    process_.setProgram(executable);
    process_.setArguments(args);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    });
    process_.start();
  }
  ~FixtureApp() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
      }
    }
  }

  // Waits until the application has printed line (exactly); true when it did. The limit only ends
  // a wait for a line that never comes: a loaded machine may take a while to start a toolkit.
  bool waitForLine(const QString& line, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return runUntil([&] { return lines_.contains(line); }, limit);
  }
  const QStringList& lines() const { return lines_; }
  qint64 pid() const { return process_.processId(); }
  // Writes line and a line break to the application's standard input.
  void send(const QString& line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(3000);
  }

 private:
  QProcess process_;
  QStringList lines_;
};

inline QString fixturePath(const char* name) {
  return qEnvironmentVariable("KESTRIN_BUILD_DIR") + QStringLiteral("/tests/fixtures/") + QString::fromLatin1(name);
}

}  // namespace kestrin::test
