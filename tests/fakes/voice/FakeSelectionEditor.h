#pragma once
// A selection reader that answers with a set snapshot and keeps the process ids it was asked about.

#include <vector>

#include "voice/DictationSelectionEditing.h"

namespace kestrin::test {

class FakeSelectionEditor final : public DictationSelectionEditing {
 public:
  std::optional<DictationSelectionSnapshot> selection;
  std::vector<std::optional<qint64>> asked;

  Task<std::optional<DictationSelectionSnapshot>> readSelection(std::optional<qint64> targetProcessID,
                                                                std::stop_token) override {
    asked.push_back(targetProcessID);
    if (!targetProcessID) co_return std::nullopt;
    co_return selection;
  }
};

}  // namespace kestrin::test
