#pragma once
// A modifier watcher that tests drive by hand: changes are sent with send(), the held set and the
// locker are plain fields, and starting can be made to fail.

#include <string>

#include "platform/display/KeyboardModifierWatching.h"

namespace kestrin::test {

class FakeKeyboardModifierWatcher final : public KeyboardModifierWatching {
 public:
  std::uint64_t held = 0;          // what currentModifiers() answers
  bool serverAnswers = true;       // false: currentModifiers() answers nothing
  bool locked = false;
  std::string refuseStart;         // non-empty: start() fails with this reason
  int startCalls = 0;
  int successfulStarts = 0;

  bool start(ChangeHandler onChange, std::string* whyNot) override {
    ++startCalls;
    if (!refuseStart.empty()) {
      if (whyNot) *whyNot = refuseStart;
      return false;
    }
    if (running_) return true;
    ++successfulStarts;
    running_ = true;
    onChange_ = std::move(onChange);
    return true;
  }
  void stop() override {
    running_ = false;
    onChange_ = nullptr;
  }
  bool isRunning() const override { return running_; }
  std::optional<std::uint64_t> currentModifiers() override {
    if (!serverAnswers) return std::nullopt;
    return held;
  }
  bool isScreenLocked() override { return locked; }

  // The keyboard now holds these modifiers; the change reaches the handler (while started).
  void send(std::uint64_t modifiers) {
    held = modifiers;
    if (running_ && onChange_) onChange_(modifiers);
  }
  // The keys change without any event reaching the handler (a release the watcher missed).
  void changeUnseen(std::uint64_t modifiers) { held = modifiers; }

 private:
  bool running_ = false;
  ChangeHandler onChange_;
};

}  // namespace kestrin::test
