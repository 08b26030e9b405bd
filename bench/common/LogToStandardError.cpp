// Linked into every benchmark: the application's own lines (the banner, warnings, what a service
// reports) go to standard error beside Qt's messages, so standard output holds only the tables
// and scripts/bench.sh can keep the log apart from them.

#include <cstdio>
#include <string>

#include "support/ConsoleLine.h"

namespace {

const bool kLogToStandardError = [] {
  kestrin::ConsoleLine::setSink([](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  return true;
}();

}  // namespace
