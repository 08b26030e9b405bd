#pragma once

#include <QString>
#include <cstdint>

namespace kestrin {

// How one child-process run ended and what the child wrote to its two output streams.
// The texts are what the runner kept: at most 8000 bytes each, then a truncation note.
struct ProcessExecution {
  enum class Reason { exited, failedToStart, timedOut, cancelled };

  Reason reason = Reason::cancelled;
  // For `exited`: the exit code, or the signal number when a signal ended the child.
  std::int32_t terminationStatus = 0;
  // For `failedToStart`: why the launch failed.
  QString launchError;
  QString standardOutput;
  QString standardError;

  static ProcessExecution exited(std::int32_t status, QString out, QString err) {
    return {Reason::exited, status, {}, std::move(out), std::move(err)};
  }
  static ProcessExecution failedToStart(QString error) {
    return {Reason::failedToStart, 0, std::move(error), {}, {}};
  }
  static ProcessExecution timedOut(QString out, QString err) {
    return {Reason::timedOut, 0, {}, std::move(out), std::move(err)};
  }
  static ProcessExecution cancelled(QString out = {}, QString err = {}) {
    return {Reason::cancelled, 0, {}, std::move(out), std::move(err)};
  }
};

}  // namespace kestrin
