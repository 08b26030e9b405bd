// A target that goes wrong on purpose. scripts/fuzz.sh runs it on two inputs before fuzzing, to
// show that a run reports what the fuzzers are there to find: "leak" leaves memory allocated,
// "deep" recurses until it runs off the small stack every target's inputs run on. Sanitizer
// settings that hide either (no allocation stacks at all hide every leak) fail the run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SmallStackRunner.h"

namespace {

// Stores through a volatile pointer, so the compiler keeps both the allocation and the frames.
char* volatile sink = nullptr;
// Far deeper than any small stack allows.
volatile int deepest = 1 << 30;

int descend(int level) {
  if (level >= deepest) return 0;
  char frame[256];
  frame[0] = static_cast<char>(level);
  sink = frame;
  return descend(level + 1) + frame[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kestrin::fuzz::SmallStackRunner<std::size_t{64} << 10>::run([&] {
    if (input == "leak") {
      sink = static_cast<char*>(std::malloc(64));
      sink[0] = 1;
      sink = nullptr;
    } else if (input == "deep") {
      std::exit(descend(0));
    }
  });
  return 0;
}
