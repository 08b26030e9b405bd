#pragma once
// Small file helpers for tests that work on real files.

#include <fcntl.h>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace kestrin::test {

// The whole file, or nothing when it cannot be read.
inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Replaces the file (and makes its folder); fails the test when it cannot.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Permission bits of path, or -1 when it does not exist.
inline int modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Makes a named pipe at path (and its folder); fails the test when it cannot.
inline void makeFifo(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

// Runs call on a thread and says whether it returned within a few seconds. A call that is still
// waiting on the named pipe at fifo then is let go (the pipe gets, and loses, its other end) so
// the test can end.
inline bool returnsWithoutWaitingOn(const QString& fifo, const std::function<void()>& call) {
  // A writer let go this way may write into a pipe nobody reads.
  ::signal(SIGPIPE, SIG_IGN);
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool prompt = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  thread.join();
  return prompt;
}

}  // namespace kestrin::test
