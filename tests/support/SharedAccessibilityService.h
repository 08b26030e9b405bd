#pragma once
// One accessibility service for all the tests of a desktop test program, started on first use:
// its worker and bus connection outlive each test, as they do in the application.

#include <gtest/gtest.h>

#include <memory>

#include "platform/accessibility/AtspiAccessibilityService.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {

inline std::shared_ptr<AtspiAccessibilityService> sharedService() {
  static auto service = [] {
    auto s = std::make_shared<AtspiAccessibilityService>(
        AtspiAccessibilityService::Options{});
    EXPECT_TRUE(runTask(s->start({})));
    return s;
  }();
  return service;
}

}  // namespace kestrin::test
