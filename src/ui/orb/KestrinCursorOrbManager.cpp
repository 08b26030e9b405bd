/*
 * Runs the orb through an element action. animateAction picks the screen under the element's
 * centre, reuses or rebuilds the window through prepareWindow, brings a hidden orb up at the home
 * point, glides, pulses and schedules an auto-hide. fadeGeneration_ is the shared state: showing
 * or concealing bumps it, so a delayed orderOut from an earlier fade finds a newer number and
 * leaves the window alone. Delayed work reaches the manager only through weak copies of self_.
 */
#include "ui/orb/KestrinCursorOrbManager.h"

#include <cmath>

#include "support/Sleep.h"
#include "ui/orb/KestrinCursorOrbGeometry.h"

namespace kestrin {

namespace geometry = KestrinCursorOrbGeometry;

KestrinCursorOrbManager::KestrinCursorOrbManager(std::shared_ptr<KestrinCursorOrbScreens> screens,
                                                 KestrinCursorOrbWindowFactory makeWindow, ClockHandle clock,
                                                 Timings timings)
    : screens_(std::move(screens)),
      makeWindow_(std::move(makeWindow)),
      clock_(clock),
      timings_(timings),
      self_(std::make_shared<KestrinCursorOrbManager*>(this)) {}

KestrinCursorOrbManager::~KestrinCursorOrbManager() {
  cancelAutoHide();
  // Resetting self_ expires the weak pointers held by pending timers and the auto-hide task, so
  // they return without touching the manager.
  self_.reset();
}

Task<void> KestrinCursorOrbManager::animateAction(DesktopRect axFrame, std::stop_token token) {
  cancelAutoHide();
  const QPointF target = geometry::appKitPoint(axFrame);
  const std::vector<KestrinCursorOrbScreen> all = screens_->screens();
  // A point on no screen is drawn in the main screen's window, even if outside it.
  std::optional<KestrinCursorOrbScreen> screen = geometry::screenContaining(target, all);
  if (!screen) screen = screens_->mainScreen();
  if (!screen && !all.empty()) screen = all.front();
  // With no main screen and no screens at all there is nowhere to draw, so the action goes on
  // without an orb.
  if (!screen) co_return;

  std::shared_ptr<KestrinCursorOrbModel> model = prepareWindow(*screen);
  const QPointF local = geometry::localPoint(target, screen->frame);
  // A hidden orb first appears at the home point and pauses for timings_.appear, so its glide
  // starts from a known place; a visible orb glides on from where it is.
  if (!model->isVisible()) {
    model->setPosition(geometry::homePoint(*screen));
    model->setVisible(true);
    showCancellingFade();
    co_await sleepFor(clock_, timings_.appear, token);
  } else {
    showCancellingFade();
  }

  // setPosition gets the glide in seconds, and the wait gets it rounded to milliseconds: 0.3 s
  // becomes 300 ms.
  const double glide = geometry::travelDuration(model->position(), local);
  model->setPosition(local, glide);
  co_await sleepFor(clock_, Duration(std::lround(glide * 1000)), token);
  model->incrementPulseTrigger();
  co_await sleepFor(clock_, timings_.pulseHold, token);
  scheduleAutoHide();
}

std::shared_ptr<KestrinCursorOrbModel> KestrinCursorOrbManager::prepareWindow(const KestrinCursorOrbScreen& screen) {
  // The window is reused only when window_ and model_ exist and the cached frame equals this
  // screen's frame. Otherwise a new, hidden model is built at the home point.
  if (window_ && model_ && cachedScreenFrame_ == screen.frame) {
    window_->setScreenFrame(screen.frame);
    return model_;
  }
  discardWindowDeferred();
  auto model = std::make_shared<KestrinCursorOrbModel>(geometry::homePoint(screen), false, 0);
  // A missing factory or a null result leaves window_ null while the model is still kept, so the
  // sequence runs on and the window calls return early.
  std::unique_ptr<KestrinCursorOrbWindowing> window = makeWindow_ ? makeWindow_(screen.frame, model) : nullptr;
  if (window) window->setScreenFrame(screen.frame);
  window_ = std::move(window);
  model_ = model;
  cachedScreenFrame_ = screen.frame;
  return model;
}

void KestrinCursorOrbManager::showCancellingFade() {
  if (!window_) return;
  // A fade still running sees another generation when it ends, and leaves the window up.
  ++fadeGeneration_;
  window_->orderFront();
}

void KestrinCursorOrbManager::cancelAutoHide() {
  autoHideTask_.cancel();
  autoHideTask_ = SpawnHandle();
}

void KestrinCursorOrbManager::scheduleAutoHide() {
  // Each call cancels the previous timer first, so only the latest action's auto-hide can hide the
  // orb.
  cancelAutoHide();
  std::stop_source source;
  autoHideTask_ = spawn(autoHideAfter(self_, clock_, timings_.autoHide, source.get_token()), source);
}

Task<void> KestrinCursorOrbManager::autoHideAfter(std::weak_ptr<KestrinCursorOrbManager*> self, ClockHandle clock,
                                                  Duration delay, std::stop_token token) {
  const WaitStatus status = co_await sleepFor(clock, delay, token);
  // A cancelled wait, or a stop requested after it, ends the task without hiding.
  if (status == WaitStatus::Cancelled || token.stop_requested()) co_return;
  auto manager = self.lock();
  if (!manager) co_return;
  (*manager)->fadeOutAndHide();
}

void KestrinCursorOrbManager::fadeOutAndHide() {
  if (!window_) return;
  const int generation = fadeGeneration_;
  // The view fades the orb itself; the window leaves the screen when the fade is over, unless
  // the orb was shown (or concealed) again meanwhile.
  if (model_) model_->setVisible(false);
  std::weak_ptr<KestrinCursorOrbManager*> weak = self_;
  clock_.schedule(timings_.fadeOut, [weak, generation] {
    auto manager = weak.lock();
    if (!manager) return;
    KestrinCursorOrbManager* m = *manager;
    if (m->fadeGeneration_ != generation || !m->window_) return;
    m->window_->orderOut();
  });
}

void KestrinCursorOrbManager::discardWindowDeferred() {
  // The old window moves into a shared_ptr that the zero-delay timer captures, keeping it alive
  // until it is ordered out, while window_ is already null.
  std::shared_ptr<KestrinCursorOrbWindowing> old(window_.release());
  model_.reset();
  cachedScreenFrame_.reset();
  if (!old) return;
  // The window is taken down after the caller's current step, which may still be using it.
  clock_.schedule(Duration::zero(), [old] { old->orderOut(); });
}

void KestrinCursorOrbManager::concealForScreenshot() {
  cancelAutoHide();
  // Bumping the generation makes a fade in progress skip its orderOut.
  ++fadeGeneration_;
  // This is true only for a visible model with a window on screen, so an orb already hidden stays
  // hidden after the screenshot.
  wasVisibleBeforeScreenshotConceal_ = model_ && model_->isVisible() && window_ && window_->isOnScreen();
  // The model keeps its visibility, so the orb returns as it was.
  if (window_) window_->orderOut();
}

void KestrinCursorOrbManager::revealAfterScreenshot() {
  // Without a matching conceal this does nothing. Clearing the flag makes a second reveal do
  // nothing too, and the revealed orb hides again after autoHide.
  if (!wasVisibleBeforeScreenshotConceal_) return;
  wasVisibleBeforeScreenshotConceal_ = false;
  if (model_) model_->setVisible(true);
  showCancellingFade();
  scheduleAutoHide();
}

}  // namespace kestrin
