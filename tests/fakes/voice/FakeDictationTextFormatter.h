#pragma once
// A formatter that answers from a script and keeps what it was asked: the clean-ups and edits in
// call order with their app contexts, and how often it was told to get ready.

#include <deque>
#include <optional>
#include <vector>

#include "voice/dictation/DictationTextFormatting.h"

namespace kestrin::test {

class FakeDictationTextFormatter final : public DictationTextFormatting {
 public:
  struct Call {
    enum class Kind { format, formatEdit } kind;
    QString text;          // the transcript, or the instruction
    QString selectedText;  // edits only
    std::optional<DictationAppContext> appContext;
  };

  // Answers in order; when they run out, a clean-up gives its transcript back and an edit gives
  // its selected text back, both formatted.
  std::deque<DictationFormatterResult> answers;
  std::vector<Call> calls;
  int prewarms = 0;

  Task<DictationFormatterResult> format(QString transcript, std::optional<DictationAppContext> appContext,
                                        std::stop_token) override {
    calls.push_back({Call::Kind::format, transcript, QString(), appContext});
    return answer(next(DictationFormatterResult::formatted(transcript)));
  }
  Task<DictationFormatterResult> formatEdit(QString instruction, QString selectedText,
                                            std::optional<DictationAppContext> appContext, std::stop_token) override {
    calls.push_back({Call::Kind::formatEdit, instruction, selectedText, appContext});
    return answer(next(DictationFormatterResult::formatted(selectedText)));
  }
  void prewarm() override { ++prewarms; }

 private:
  DictationFormatterResult next(DictationFormatterResult otherwise) {
    if (answers.empty()) return otherwise;
    DictationFormatterResult r = answers.front();
    answers.pop_front();
    return r;
  }
  static Task<DictationFormatterResult> answer(DictationFormatterResult result) { co_return result; }
};

}  // namespace kestrin::test
