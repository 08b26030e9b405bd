#pragma once
// The system's standard-output lines ("🎯 Kestrin: Starting...", "⚠️ Global push-to-talk: ...").
// Thread-safe; tests swap the sink to read what would have been printed.

#include <functional>
#include <string>
#include <string_view>

namespace kestrin {

class ConsoleLine {
 public:
  using Sink = std::function<void(const std::string&)>;
  // Writes line and a line feed to standard output (or to the installed sink), flushed.
  static void print(std::string_view line);
  // Replaces the sink; an empty sink restores standard output. Returns the previous one.
  static Sink setSink(Sink sink);
};

}  // namespace kestrin
