#pragma once
// A pointer the test moves; counts the questions.

#include "platform/display/PointerLocating.h"

namespace kestrin::test {

class FakePointerLocator final : public PointerLocating {
 public:
  std::optional<PointerPosition> position;
  int queries = 0;

  std::optional<PointerPosition> pointerPosition() override {
    ++queries;
    return position;
  }
};

}  // namespace kestrin::test
