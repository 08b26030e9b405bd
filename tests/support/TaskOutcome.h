#pragma once
// Runs a task on the test's event loop and hands back its value or its exception. The outcome
// lives on the heap, shared with the task, so a task that outlives a timed-out wait writes only there.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "support/Task.h"

namespace kestrin::test {

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
Task<void> captureInto(Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    T v = co_await std::move(task);
    out->value.emplace(std::move(v));
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// The message of the exception an outcome ended with, for comparing failure texts.
template <class T>
std::string errorText(const std::shared_ptr<Outcome<T>>& outcome) {
  if (!outcome->error) return "(no error)";
  try {
    std::rethrow_exception(outcome->error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(unknown error)";
}

// Starts task now; the outcome fills in as the event loop runs.
template <class T>
std::shared_ptr<Outcome<T>> start(Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  spawn(captureInto<T>(std::move(task), out));
  return out;
}

// Runs task until it finishes (or the limit passes: then the outcome is not done).
template <class T>
std::shared_ptr<Outcome<T>> finish(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto out = start<T>(std::move(task));
  runUntil([&] { return out->done; }, limit);
  return out;
}

// The value of task, or nothing when it has not finished within limit; its exception if it threw.
template <class T>
std::optional<T> runToEnd(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto out = finish<T>(std::move(task), limit);
  if (!out->done) return std::nullopt;
  if (out->error) std::rethrow_exception(out->error);
  return std::move(out->value);
}

// The value of task; throws when it has not finished within limit, and rethrows its exception.
template <class T>
T runTask(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto out = finish<T>(std::move(task), limit);
  if (!out->done) throw std::runtime_error("task did not finish in time");
  if (out->error) std::rethrow_exception(out->error);
  return std::move(*out->value);
}

}  // namespace kestrin::test
