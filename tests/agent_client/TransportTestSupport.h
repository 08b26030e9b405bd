#pragma once
// Runs a task to completion on the test's event loop and hands back its value or its exception.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace kestrin::test
