#pragma once
// Screens the test sets: a list, and the main screen (the first of the list unless set).

#include "ui/orb/KestrinCursorOrbScreens.h"

namespace kestrin::test {

class FakeCursorOrbScreens final : public KestrinCursorOrbScreens {
 public:
  std::vector<KestrinCursorOrbScreen> list;
  std::optional<KestrinCursorOrbScreen> main;
  bool mainIsFirst = true;

  std::vector<KestrinCursorOrbScreen> screens() const override { return list; }
  std::optional<KestrinCursorOrbScreen> mainScreen() const override {
    if (main) return main;
    if (mainIsFirst && !list.empty()) return list.front();
    return std::nullopt;
  }
};

}  // namespace kestrin::test
