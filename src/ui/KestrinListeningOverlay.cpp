/*
 * Shows a capsule window that follows the pointer while the overlay is shown and its model's run
 * status is listening. show wires the model's status and level signals. Status changes, show and
 * hide all go to refresh, which either brings the window and starts polling, or fades the capsule
 * out, or takes it away at once. Each clock tick reads the pointer and jumps or springs the
 * animated x and y, whose change callbacks move the window; every second tick also draws a
 * waveform frame. When a fade-out ends, the opacity callback calls takeAway, which stops polling
 * and orders the window out.
 */
#include "ui/KestrinListeningOverlay.h"

#include <QGuiApplication>
#include <cmath>

#include "platform/display/X11PointerLocator.h"
#include "ui/CompanionManagerCompanionModel.h"
#include "ui/KestrinListeningOverlayGeometry.h"
#include "ui/KestrinListeningOverlayWindow.h"

namespace kestrin {

namespace G = ListeningOverlayGeometry;

struct KestrinListeningOverlay::OwnedParts {
  // The pointer locator gets the application's X connection, or null when there is no Qt app or it
  // is not on X11.
  explicit OwnedParts(Clock& clock) : animations(clock), pointer(x11Connection()) {}

  static xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
  }

  KestrinClockAnimationDriver animations;
  KestrinQtScreenProvider screens;
  X11PointerLocator pointer;
};

KestrinListeningOverlay::KestrinListeningOverlay(ClockHandle clock, KestrinAnimationDriver& animations,
                                                 const KestrinScreenProviding& screens, PointerLocating& pointer,
                                                 KestrinListeningOverlayWindowFactory makeWindow, QObject* parent)
    : QObject(parent),
      clock_(clock),
      animations_(animations),
      screens_(screens),
      pointer_(pointer),
      makeWindow_(std::move(makeWindow)),
      x_(animations),
      y_(animations),
      opacity_(animations, 0) {
  // Every step of the x or y animation moves the window, so it follows the spring frame by frame.
  x_.setOnChange([this](double) { placeWindow(); });
  y_.setOnChange([this](double) { placeWindow(); });
  opacity_.setOnChange([this](double v) {
    if (window_) window_->setCapsuleOpacity(v);
    // The fade-out is over: the window leaves and the pointer is no longer asked for.
    if (v <= 0 && !opacity_.isAnimating() && !capsuleWanted()) takeAway();
  });
}

// Cancelling the timer keeps its callback, which captures this, from firing after destruction.
KestrinListeningOverlay::~KestrinListeningOverlay() {
  stopPolling();
  QObject::disconnect(statusConnection_);
  QObject::disconnect(levelConnection_);
}

std::unique_ptr<KestrinListeningOverlay> KestrinListeningOverlay::createForX11(Clock& clock) {
  // The parts are built before the overlay that refers to them, then handed to owned_, which is
  // destroyed last.
  auto parts = std::make_unique<OwnedParts>(clock);
  auto overlay = std::make_unique<KestrinListeningOverlay>(
      clock, parts->animations, parts->screens, parts->pointer,
      KestrinListeningOverlayWindow::factory(clock, parts->animations));
  overlay->owned_ = std::move(parts);
  return overlay;
}

void KestrinListeningOverlay::showOverlay(CompanionManager* companionManager) {
  if (!companionManager) return;
  // A new model is made whenever a different coordinator calls, or when the kept model is missing.
  if (companionManager != modelManager_ || !managerModel_) {
    auto model = std::make_unique<CompanionManagerCompanionModel>(*companionManager);
    show(*model);
    // The old model goes only after the new one took its place.
    managerModel_ = std::move(model);
    modelManager_ = companionManager;
    return;
  }
  show(*managerModel_);
}

void KestrinListeningOverlay::show(KestrinCompanionModel& model) {
  // Showing the same model again keeps its connections, so no signal is wired twice.
  if (model_ != &model) {
    QObject::disconnect(statusConnection_);
    QObject::disconnect(levelConnection_);
    model_ = &model;
    statusConnection_ = connect(&model, &KestrinCompanionModel::runStatusChanged, this, [this] { refresh(); });
    levelConnection_ = connect(&model, &KestrinCompanionModel::currentAudioPowerLevelChanged, this, [this] {
      // Only while the capsule shows; it picks the level up again when it comes back.
      if (window_ && model_ && isPolling()) window_->setAudioPowerLevel(model_->currentAudioPowerLevel());
    });
    if (window_ && isPolling()) window_->setAudioPowerLevel(model.currentAudioPowerLevel());
  }
  shown_ = true;
  refresh();
}

void KestrinListeningOverlay::hideOverlay() {
  shown_ = false;
  refresh();
}

bool KestrinListeningOverlay::capsuleWanted() const {
  return shown_ && model_ && model_->runStatus().kind() == KestrinRunStatus::Kind::listening;
}

void KestrinListeningOverlay::refresh() {
  if (capsuleWanted()) {
    // The capsule counts as away exactly when no pointer timer runs.
    const bool wasAway = !isPolling();
    if (wasAway) {
      if (!window_ && makeWindow_) window_ = makeWindow_();
      // The window starts from the current opacity, so the fade-in continues from wherever a
      // fade-out left off.
      if (window_) window_->setCapsuleOpacity(opacity_.value());
      if (window_ && model_) window_->setAudioPowerLevel(model_->currentAudioPowerLevel());
      startPolling();
    }
    opacity_.animateTo(1, KestrinAnimations::easeIn(kFadeSeconds));
    return;
  }
  // A hidden overlay, a window not on screen, or a capsule already at zero needs no fade.
  if (!shown_ || !window_ || !window_->isOnScreen() || opacity_.value() <= 0) {
    // Hidden by the coordinator (or nothing shows): away at once.
    opacity_.set(0);
    takeAway();
    return;
  }
  // The status left listening while the overlay is up: fade, then away.
  opacity_.animateTo(0, KestrinAnimations::easeIn(kFadeSeconds));
}

void KestrinListeningOverlay::takeAway() {
  stopPolling();
  // Forgetting the screen makes the first poll after a return jump, not spring from the old place.
  screenFrame_.reset();
  if (window_) window_->orderOut();
}

void KestrinListeningOverlay::startPolling() {
  // The first poll jumps, so the capsule appears right at the pointer.
  poll(/*jump=*/true);
  schedulePoll();
}

void KestrinListeningOverlay::stopPolling() {
  if (pollTimer_) clock_.cancel(*pollTimer_);
  pollTimer_.reset();
}

void KestrinListeningOverlay::schedulePoll() {
  // The finished timer's id is cleared first; schedulePoll sets a new one only if polling should
  // go on.
  pollTimer_ = clock_.schedule(kPointerPollInterval, [this] {
    pollTimer_.reset();
    poll(/*jump=*/false);
    // At two polls per frame, 62.5 polls a second give 31.25 frames.
    if (window_ && ++pollCount_ % kPollsPerFrame == 0) window_->drawFrame();
    // poll() may have taken the capsule away; keep asking only while it is wanted.
    if (capsuleWanted() || opacity_.isAnimating()) schedulePoll();
  });
}

void KestrinListeningOverlay::poll(bool jump) {
  const std::optional<PointerPosition> pixel = pointer_.pointerPosition();
  // With no pointer position, or a pointer on no known screen, the capsule stays where it was.
  if (!pixel) return;
  const std::optional<G::PointerOnScreen> on = G::locate(*pixel, screens_.screens());
  if (!on) return;
  const QRectF frame = G::capsuleFrame(on->point, on->screen.frame);
  const bool newScreen = !screenFrame_ || *screenFrame_ != on->screen.frame;
  screenFrame_ = on->screen.frame;
  if (jump || newScreen) {
    x_.set(frame.x());
    y_.set(frame.y());
  } else {
    const KestrinAnimation spring = KestrinAnimations::pointerFollowSpring();
    x_.animateTo(frame.x(), spring);
    y_.animateTo(frame.y(), spring);
  }
  // The window is placed before it is ordered front, so it never appears at a stale position.
  if (window_ && !window_->isOnScreen() && capsuleWanted()) {
    placeWindow();
    window_->orderFront();
  }
}

void KestrinListeningOverlay::placeWindow() {
  // Positions are rounded to whole pixels; std::lround takes 100.5 to 101.
  if (window_) window_->moveTo(QPoint(static_cast<int>(std::lround(x_.value())), static_cast<int>(std::lround(y_.value()))));
}

}  // namespace kestrin
