#pragma once
// A shortcut monitor that tests drive by hand; counts its starts and stops.

#include "voice/shortcut/GlobalPushToTalkShortcutMonitoring.h"

namespace kestrin::test {

class FakeShortcutMonitor final : public GlobalPushToTalkShortcutMonitoring {
 public:
  bool running = false;
  int startCalls = 0;
  int stopCalls = 0;

  void start() override {
    ++startCalls;
    running = true;
  }
  void stop() override {
    ++stopCalls;
    running = false;
  }

  void send(ZindoPushToTalkShortcut::ShortcutKind kind, ZindoPushToTalkShortcut::ShortcutTransition transition) {
    emit taggedShortcutTransition({kind, transition});
  }
};

}  // namespace kestrin::test
