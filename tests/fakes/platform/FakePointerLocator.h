#pragma once
// A pointer the test moves; counts the questions. And a real pointer whose questions are counted.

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

class CountingPointerLocator final : public PointerLocating {
 public:
  explicit CountingPointerLocator(PointerLocating& real) : real_(real) {}
  std::optional<PointerPosition> pointerPosition() override {
    ++queries;
    return real_.pointerPosition();
  }
  int queries = 0;

 private:
  PointerLocating& real_;
};

}  // namespace kestrin::test
