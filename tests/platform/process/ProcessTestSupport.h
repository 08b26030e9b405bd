#pragma once
// Helpers for tests that start real children: run a task to its end, temporary trees of files,
// and whether recorded processes are still alive.

#include <signal.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <ostream>
#include <optional>
#include <string>

#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {

inline QString fixture(const char* name) {
  return QString::fromLocal8Bit(qgetenv("KESTRIN_PROCESS_FIXTURES")) + '/' + QString::fromLatin1(name);
}

inline void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions mode = {}) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  f.write(bytes);
  f.close();
  if (mode) f.setPermissions(mode);
}

inline void writeExecutable(const QString& path, const QByteArray& bytes = "#!/bin/sh\nexit 0\n") {
  writeFile(path, bytes,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                QFile::ReadOther | QFile::ExeOther);
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A live process: /proc has it and it is not a zombie waiting to be reaped by someone else.
inline bool processAlive(qint64 pid) {
  const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  if (stat.isEmpty()) return false;
  const qsizetype close = stat.lastIndexOf(')');
  return close < 0 || stat.mid(close + 2, 1) != "Z";
}

// The pids a fixture recorded, one a line.
inline QList<qint64> recordedPids(const QString& path) {
  QList<qint64> pids;
  for (const QByteArray& line : readFile(path).split('\n'))
    if (bool ok = false; !line.isEmpty() && (line.toLongLong(&ok), ok)) pids.push_back(line.toLongLong());
  return pids;
}

// Waits (running events) until every pid is gone; true when they all are.
inline bool allGone(const QList<qint64>& pids, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return runUntil(
      [&] {
        for (qint64 pid : pids)
          if (processAlive(pid)) return false;
        return true;
      },
      limit);
}

// Kills what a failed test may have left, so one failure does not leak processes.
inline void killAll(const QList<qint64>& pids) {
  for (qint64 pid : pids)
    if (processAlive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace kestrin::test
