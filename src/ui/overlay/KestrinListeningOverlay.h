#pragma once
// The listening overlay: while the coordinator has it shown and its run status is listening, a
// small capsule with a live waveform follows the mouse pointer on whichever screen holds it,
// beside and a little below the pointer. One window serves every screen; it moves with a spring
// as the pointer moves and jumps when the pointer crosses onto another screen.
//
// The capsule follows the pointer only while it shows, and through word of the pointer's motion,
// not by asking where it is on a timer: while the pointer rests nothing wakes. After a motion the
// pointer is asked for (at most once every 16 ms however fast the motion comes) and the capsule
// springs there; the animation runs frames only while the spring moves. The waveform has frames of
// its own, at most 36 a second and only when its drawn bars will have changed. When the
// coordinator hides the overlay the window leaves at once and the watching stops; when the status
// leaves listening while the overlay is up, the capsule fades out over 0.15 s, then leaves and the
// watching stops until listening starts again. Where no motion can be watched the pointer is
// asked for every 16 ms instead.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "core/coordinator/CompanionManager.h"
#include "core/coordinator/OverlayWindowManaging.h"
#include "platform/display/PointerLocating.h"
#include "platform/display/PointerMotionWatching.h"
#include "support/ClockHandle.h"
#include "ui/KestrinCompanionModel.h"
#include "ui/overlay/KestrinListeningOverlayWindowing.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/style/KestrinAnimation.h"

namespace kestrin {

class KestrinListeningOverlay final : public QObject, public OverlayWindowManaging {
 public:
  // At most 62.5 pointer questions a second, and only after the pointer moved.
  static constexpr Clock::Duration kPointerInterval{16};
  // The waveform's frames come at least this far apart: at most 36 a second.
  static constexpr Clock::Duration kFrameInterval{28};
  // The longest the waveform waits for a frame when its bars would not change before.
  static constexpr int kFrameLookahead = 36;
  static constexpr double kFadeSeconds = 0.15;

  // The clock times the pointer questions and the waveform's frames; the driver moves the
  // capsule and its opacity; the watcher says when the pointer moved and the locator where it
  // is. All must outlive the overlay. The window is built on first use.
  KestrinListeningOverlay(ClockHandle clock, KestrinAnimationDriver& animations, const KestrinScreenProviding& screens,
                          PointerLocating& pointer, PointerMotionWatching& motion,
                          KestrinListeningOverlayWindowFactory makeWindow, QObject* parent = nullptr);
  ~KestrinListeningOverlay() override;

  // The overlay over the real X11 pieces: Qt's screens, the pointer asked on the application's X
  // connection, its motion watched on a connection of its own, frames from the clock, and the
  // capsule window.
  static std::unique_ptr<KestrinListeningOverlay> createForX11(Clock& clock = Clock::system());

  // The coordinator's calls: show reads the coordinator's status and level through a
  // CompanionManagerCompanionModel made for it (kept while the same coordinator shows it).
  void showOverlay(CompanionManager* companionManager) override;
  void hideOverlay() override;

  // Shows the overlay for a model: the capsule follows the pointer while the model's status is
  // listening. The model must outlive the overlay or be shown no more once it is gone.
  void show(KestrinCompanionModel& model);

  bool isShown() const { return shown_; }
  // Whether the capsule is up and follows the pointer (its motion watched, or the pointer asked
  // for on a timer where motion cannot be watched), with the waveform's frames running.
  bool isFollowing() const { return following_; }
  // Whether the pointer is asked for on a timer because its motion cannot be watched.
  bool isPolling() const { return following_ && polling_; }
  // What shows of the capsule, 0...1, and where the capsule's top-left corner is now.
  double capsuleOpacity() const { return opacity_.value(); }
  QPointF capsulePosition() const { return {x_.value(), y_.value()}; }
  // The window, once built.
  KestrinListeningOverlayWindowing* window() const { return window_.get(); }

 private:
  struct OwnedParts;

  bool capsuleWanted() const;
  void refresh();
  void startFollowing();
  void stopFollowing();
  // The pointer moved: asks where it is now, or once the last question is 16 ms old.
  void pointerMoved();
  void scheduleQuestion(Clock::Duration delay);
  // Reads the pointer and moves the capsule to it: at once when `jump` or on a new screen, else
  // with the pointer spring.
  void askPointer(bool jump);
  // Schedules the waveform's next frame: the first slot at least a frame after the last frame at
  // which its bars will have changed (a new level may bring it forward).
  void planFrame();
  void placeWindow();
  void takeAway();
  Clock::TimePoint now() const;

  // What createForX11 made for the overlay; first, so it goes last.
  std::unique_ptr<OwnedParts> owned_;
  ClockHandle clock_;
  KestrinAnimationDriver& animations_;
  const KestrinScreenProviding& screens_;
  PointerLocating& pointer_;
  PointerMotionWatching& motion_;
  KestrinListeningOverlayWindowFactory makeWindow_;
  std::unique_ptr<KestrinListeningOverlayWindowing> window_;

  bool shown_ = false;
  QPointer<KestrinCompanionModel> model_;
  QMetaObject::Connection statusConnection_;
  QMetaObject::Connection levelConnection_;
  // The model made for the coordinator that showed the overlay, and that coordinator (nothing
  // once it is gone).
  std::unique_ptr<KestrinCompanionModel> managerModel_;
  QPointer<CompanionManager> modelManager_;

  KestrinAnimatedValue x_;
  KestrinAnimatedValue y_;
  KestrinAnimatedValue opacity_;
  // The frame of the screen the capsule was last placed on.
  std::optional<QRectF> screenFrame_;
  bool following_ = false;
  bool polling_ = false;
  bool toldNoMotion_ = false;
  std::optional<Clock::TimerId> questionTimer_;
  std::optional<Clock::TimePoint> lastQuestion_;
  std::optional<Clock::TimerId> frameTimer_;
  Clock::TimePoint frameDue_{};
  Clock::TimePoint lastFrame_{};
};

}  // namespace kestrin
