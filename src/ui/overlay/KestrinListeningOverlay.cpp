#include "ui/overlay/KestrinListeningOverlay.h"

#include <algorithm>
#include <cmath>

#include "platform/display/X11PointerLocator.h"
#include "platform/display/X11PointerMotionWatcher.h"
#include "support/KestrinLogging.h"
#include "ui/CompanionManagerCompanionModel.h"
#include "ui/overlay/KestrinListeningOverlayGeometry.h"
#include "ui/overlay/KestrinListeningOverlayWindow.h"
#include "ui/KestrinX11Application.h"

namespace kestrin {

namespace G = ListeningOverlayGeometry;

namespace {

// A wait on the clock: whole milliseconds, never short of `d`.
Clock::Duration atLeast(Clock::TimePoint::duration d) {
  return std::max(Clock::Duration{0}, std::chrono::ceil<Clock::Duration>(d));
}

}  // namespace

struct KestrinListeningOverlay::OwnedParts {
  explicit OwnedParts(Clock& clock) : animations(clock), pointer(KestrinX11Application::connection()) {}

  KestrinClockAnimationDriver animations;
  KestrinQtScreenProvider screens;
  X11PointerLocator pointer;
  X11PointerMotionWatcher motion;
};

KestrinListeningOverlay::KestrinListeningOverlay(ClockHandle clock, KestrinAnimationDriver& animations,
                                                 const KestrinScreenProviding& screens, PointerLocating& pointer,
                                                 PointerMotionWatching& motion,
                                                 KestrinListeningOverlayWindowFactory makeWindow, QObject* parent)
    : QObject(parent),
      clock_(clock),
      animations_(animations),
      screens_(screens),
      pointer_(pointer),
      motion_(motion),
      makeWindow_(std::move(makeWindow)),
      x_(animations),
      y_(animations),
      opacity_(animations, 0) {
  // One move of the window per frame: while both move, y (ticked after x, declared after it)
  // places the window once x has its new value too.
  x_.setOnChange([this](double) {
    if (!y_.isAnimating()) placeWindow();
  });
  y_.setOnChange([this](double) { placeWindow(); });
  opacity_.setOnChange([this](double v) {
    if (window_) window_->setCapsuleOpacity(v);
    // The fade-out is over: the window leaves and the pointer is no longer followed.
    if (v <= 0 && !opacity_.isAnimating() && !capsuleWanted()) takeAway();
  });
}

KestrinListeningOverlay::~KestrinListeningOverlay() {
  stopFollowing();
  QObject::disconnect(statusConnection_);
  QObject::disconnect(levelConnection_);
}

std::unique_ptr<KestrinListeningOverlay> KestrinListeningOverlay::createForX11(Clock& clock) {
  auto parts = std::make_unique<OwnedParts>(clock);
  auto overlay = std::make_unique<KestrinListeningOverlay>(clock, parts->animations, parts->screens, parts->pointer,
                                                           parts->motion, KestrinListeningOverlayWindow::factory(clock));
  overlay->owned_ = std::move(parts);
  return overlay;
}

void KestrinListeningOverlay::showOverlay(CompanionManager* companionManager) {
  if (!companionManager) return;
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
  if (model_ != &model) {
    QObject::disconnect(statusConnection_);
    QObject::disconnect(levelConnection_);
    model_ = &model;
    statusConnection_ = connect(&model, &KestrinCompanionModel::runStatusChanged, this, [this] { refresh(); });
    levelConnection_ = connect(&model, &KestrinCompanionModel::currentAudioPowerLevelChanged, this, [this] {
      // Only while the capsule shows; it picks the level up again when it comes back.
      if (!window_ || !model_ || !following_) return;
      window_->setAudioPowerLevel(model_->currentAudioPowerLevel());
      planFrame();
    });
    if (window_ && following_) {
      window_->setAudioPowerLevel(model.currentAudioPowerLevel());
      planFrame();
    }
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
    if (!following_) {
      if (!window_ && makeWindow_) window_ = makeWindow_();
      if (window_) window_->setCapsuleOpacity(opacity_.value());
      if (window_ && model_) window_->setAudioPowerLevel(model_->currentAudioPowerLevel());
      startFollowing();
    }
    opacity_.animateTo(1, KestrinAnimations::easeIn(kFadeSeconds));
    return;
  }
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
  stopFollowing();
  screenFrame_.reset();
  if (window_) window_->orderOut();
}

void KestrinListeningOverlay::startFollowing() {
  following_ = true;
  std::string whyNot;
  polling_ = !motion_.start([this] { pointerMoved(); }, &whyNot);
  if (polling_ && !toldNoMotion_) {
    toldNoMotion_ = true;
    qCDebug(kestrinUiLog).noquote() << QString::fromStdString("listeningOverlay: pointer motion not watched (" +
                                                              whyNot + "), asking every 16 ms");
  }
  askPointer(/*jump=*/true);
  if (polling_) scheduleQuestion(kPointerInterval);
}

void KestrinListeningOverlay::stopFollowing() {
  following_ = false;
  polling_ = false;
  motion_.stop();
  if (questionTimer_) clock_.cancel(*questionTimer_);
  questionTimer_.reset();
  if (frameTimer_) clock_.cancel(*frameTimer_);
  frameTimer_.reset();
}

void KestrinListeningOverlay::pointerMoved() {
  // A question is already on its way: it will see this motion too.
  if (!following_ || questionTimer_) return;
  const Clock::TimePoint t = now();
  if (!lastQuestion_ || t - *lastQuestion_ >= kPointerInterval) {
    askPointer(/*jump=*/false);
    return;
  }
  scheduleQuestion(atLeast(*lastQuestion_ + kPointerInterval - t));
}

void KestrinListeningOverlay::scheduleQuestion(Clock::Duration delay) {
  questionTimer_ = clock_.schedule(delay, [this] {
    questionTimer_.reset();
    askPointer(/*jump=*/false);
    // askPointer() may have taken the capsule away; keep asking only while it follows.
    if (following_ && polling_) scheduleQuestion(kPointerInterval);
  });
}

void KestrinListeningOverlay::askPointer(bool jump) {
  lastQuestion_ = now();
  const std::optional<PointerPosition> pixel = pointer_.pointerPosition();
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
  if (window_ && !window_->isOnScreen() && capsuleWanted()) {
    placeWindow();
    window_->orderFront();
    // Shown, the capsule paints its waveform as it stands: that is a frame.
    lastFrame_ = now();
    planFrame();
  }
}

void KestrinListeningOverlay::planFrame() {
  // Off the screen (the pointer on none) there is nothing to draw; showing plans again.
  if (!following_ || !window_ || !window_->isOnScreen()) return;
  const Clock::TimePoint t = now();
  Clock::TimePoint due = std::max(t, lastFrame_ + kFrameInterval);
  for (int k = 0; k < kFrameLookahead && !window_->waveformDiffersAt(due); ++k) due += kFrameInterval;
  if (frameTimer_) {
    if (frameDue_ == due) return;
    clock_.cancel(*frameTimer_);
  }
  frameDue_ = due;
  frameTimer_ = clock_.schedule(atLeast(due - t), [this] {
    frameTimer_.reset();
    lastFrame_ = now();
    if (window_) window_->drawFrame();
    planFrame();
  });
}

Clock::TimePoint KestrinListeningOverlay::now() const {
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

void KestrinListeningOverlay::placeWindow() {
  if (window_) window_->moveTo(QPoint(static_cast<int>(std::lround(x_.value())), static_cast<int>(std::lround(y_.value()))));
}

}  // namespace kestrin
