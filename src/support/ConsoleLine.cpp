/*
 * Prints each line under one process-wide mutex, handing it to the installed sink when one is set
 * and otherwise writing it to standard output.
 */
#include "support/ConsoleLine.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace kestrin {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
ConsoleLine::Sink& currentSink() {
  static ConsoleLine::Sink sink;
  return sink;
}
}  // namespace

void ConsoleLine::print(std::string_view line) {
  std::lock_guard lock(sinkMutex());
  if (auto& sink = currentSink()) {
    sink(std::string(line));
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

ConsoleLine::Sink ConsoleLine::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  // Swapping under the same mutex means a print never sees a half-replaced sink.
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace kestrin
