#pragma once
// A toast that keeps what it was asked to show.

#include <utility>
#include <vector>

#include "voice/dictation/DictationHUDShowing.h"

namespace kestrin::test {

class FakeDictationHUD final : public DictationHUDShowing {
 public:
  std::vector<std::pair<QString, double>> shown;
  void show(const QString& text, double durationSeconds) override { shown.emplace_back(text, durationSeconds); }
};

}  // namespace kestrin::test
