#pragma once
// A selection editor that answers with a set snapshot and keeps the process ids it was asked about,
// and prepares a paste with a set outcome.

#include <vector>

#include "voice/dictation/DictationSelectionEditing.h"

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

  // What prepareSelectionForPaste answers, and the edited texts it was given.
  DictationPastePreparationOutcome preparation = DictationPastePreparationOutcome::unverified;
  std::vector<QString> prepared;

  Task<DictationPastePreparationOutcome> prepareSelectionForPaste(DictationSelectionSnapshot, QString editedText,
                                                                  std::optional<qint64> targetProcessID,
                                                                  std::stop_token) override {
    prepared.push_back(editedText);
    if (!targetProcessID) co_return DictationPastePreparationOutcome::unverified;
    co_return preparation;
  }
};

}  // namespace kestrin::test
