#pragma once
// Runs a task to completion on the test's event loop and hands back its value.

#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <ostream>

#include "support/Spawn.h"
#include "support/Task.h"
#include "support/EventLoop.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kestrin::test {

template <class T>
Task<void> storeResult(Task<T> task, std::optional<T>* out) {
  *out = co_await std::move(task);
}

template <class T>
T runTask(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::optional<T> out;
  spawn(storeResult(std::move(task), &out));
  const bool done = runUntil([&] { return out.has_value(); }, limit);
  if (!done) throw std::runtime_error("task did not finish in time");
  return std::move(*out);
}

}  // namespace kestrin::test
