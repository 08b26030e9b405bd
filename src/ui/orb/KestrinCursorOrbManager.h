#pragma once
// Shows the user where the agent is about to act: before an element action the orb comes into
// view, glides to the element's centre and pulses, and hides by itself a moment later. It keeps
// out of screenshots. One window at a time, rebuilt when an action lands on another screen.
// Main thread only.

#include <chrono>
#include <memory>

#include "agent_tools/desktop/DesktopActionExecuting.h"
#include "support/ClockHandle.h"
#include "support/Spawn.h"
#include "ui/orb/KestrinCursorOrbScreens.h"
#include "ui/orb/KestrinCursorOrbWindowing.h"

namespace kestrin {

class KestrinCursorOrbManager final : public DesktopActionVisualizing {
 public:
  using Duration = Clock::Duration;
  struct Timings {
    Duration appear{80};      // pause after the orb comes into view, before it glides
    Duration pulseHold{150};  // from the pulse until the action may proceed
    Duration autoHide{1500};  // from the end of an action until the orb hides
    Duration fadeOut{250};    // the hiding fade; the window leaves the screen at its end
  };

  KestrinCursorOrbManager(std::shared_ptr<KestrinCursorOrbScreens> screens, KestrinCursorOrbWindowFactory makeWindow,
                          ClockHandle clock, Timings timings);
  KestrinCursorOrbManager(std::shared_ptr<KestrinCursorOrbScreens> screens, KestrinCursorOrbWindowFactory makeWindow,
                          ClockHandle clock)
      : KestrinCursorOrbManager(std::move(screens), std::move(makeWindow), clock, Timings{}) {}
  ~KestrinCursorOrbManager() override;
  KestrinCursorOrbManager(const KestrinCursorOrbManager&) = delete;
  KestrinCursorOrbManager& operator=(const KestrinCursorOrbManager&) = delete;

  // Returns once the orb has arrived and pulsed; the auto-hide runs on afterwards. A stop request
  // cuts every wait short, and the sequence then runs to its end without waiting.
  Task<void> animateAction(DesktopRect axFrame, std::stop_token token) override;
  void concealForScreenshot() override;
  void revealAfterScreenshot() override;

  // For tests and diagnostics.
  const KestrinCursorOrbModel* model() const { return model_.get(); }
  KestrinCursorOrbWindowing* window() const { return window_.get(); }
  std::optional<DesktopRect> cachedScreenFrame() const { return cachedScreenFrame_; }
  int fadeGeneration() const { return fadeGeneration_; }

 private:
  static Task<void> autoHideAfter(std::weak_ptr<KestrinCursorOrbManager*> self, ClockHandle clock, Duration delay,
                                  std::stop_token token);
  std::shared_ptr<KestrinCursorOrbModel> prepareWindow(const KestrinCursorOrbScreen& screen);
  void showCancellingFade();
  void scheduleAutoHide();
  void cancelAutoHide();
  void fadeOutAndHide();
  void discardWindowDeferred();

  std::shared_ptr<KestrinCursorOrbScreens> screens_;
  KestrinCursorOrbWindowFactory makeWindow_;
  ClockHandle clock_;
  Timings timings_;

  std::unique_ptr<KestrinCursorOrbWindowing> window_;
  std::shared_ptr<KestrinCursorOrbModel> model_;
  std::optional<DesktopRect> cachedScreenFrame_;
  SpawnHandle autoHideTask_;
  int fadeGeneration_ = 0;
  bool wasVisibleBeforeScreenshotConceal_ = false;
  // Tasks and timers hold the manager through this, weakly: it goes with the manager.
  std::shared_ptr<KestrinCursorOrbManager*> self_;
};

}  // namespace kestrin
