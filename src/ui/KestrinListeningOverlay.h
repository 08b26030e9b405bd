#pragma once
// The listening overlay: while the coordinator has it shown and its run status is listening, a
// small capsule with a live waveform follows the mouse pointer on whichever screen holds it,
// beside and a little below the pointer. One window serves every screen; it moves with a spring
// as the pointer moves and jumps when the pointer crosses onto another screen.
//
// The pointer is asked for every 16 ms, and only while the capsule shows (the same timer gives the
// waveform its frames): when the coordinator
// hides the overlay the window leaves at once and the polling stops; when the status leaves
// listening while the overlay is up, the capsule fades out over 0.15 s, then leaves and the
// polling stops until listening starts again.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "core/CompanionManager.h"
#include "core/OverlayWindowManaging.h"
#include "platform/display/PointerLocating.h"
#include "support/ClockHandle.h"
#include "ui/KestrinCompanionModel.h"
#include "ui/KestrinListeningOverlayWindowing.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/style/KestrinAnimation.h"

namespace kestrin {

class KestrinListeningOverlay final : public QObject, public OverlayWindowManaging {
 public:
  // 62.5 questions a second.
  static constexpr Clock::Duration kPointerPollInterval{16};
  // The waveform is redrawn at every second question: 31.25 frames a second, within the 36 it
  // may take, with one wake-up serving both.
  static constexpr int kPollsPerFrame = 2;
  static constexpr double kFadeSeconds = 0.15;

  // The clock times the pointer polls; the driver moves the capsule and its opacity. All must
  // outlive the overlay. The window is built on first use.
  KestrinListeningOverlay(ClockHandle clock, KestrinAnimationDriver& animations, const KestrinScreenProviding& screens,
                          PointerLocating& pointer, KestrinListeningOverlayWindowFactory makeWindow,
                          QObject* parent = nullptr);
  ~KestrinListeningOverlay() override;

  // The overlay over the real X11 pieces: Qt's screens, the pointer asked on the application's X
  // connection, frames from the clock, and the capsule window.
  static std::unique_ptr<KestrinListeningOverlay> createForX11(Clock& clock = Clock::system());

  // The coordinator's calls: show reads the coordinator's status and level through a
  // CompanionManagerCompanionModel made for it (kept while the same coordinator shows it).
  void showOverlay(CompanionManager* companionManager) override;
  void hideOverlay() override;

  // Shows the overlay for a model: the capsule follows the pointer while the model's status is
  // listening. The model must outlive the overlay or be shown no more once it is gone.
  void show(KestrinCompanionModel& model);

  bool isShown() const { return shown_; }
  // Whether the pointer timer runs.
  bool isPolling() const { return pollTimer_.has_value(); }
  // What shows of the capsule, 0...1, and where the capsule's top-left corner is now.
  double capsuleOpacity() const { return opacity_.value(); }
  QPointF capsulePosition() const { return {x_.value(), y_.value()}; }
  // The window, once built.
  KestrinListeningOverlayWindowing* window() const { return window_.get(); }

 private:
  struct OwnedParts;

  bool capsuleWanted() const;
  void refresh();
  void startPolling();
  void stopPolling();
  void schedulePoll();
  // Reads the pointer and moves the capsule to it: at once when `jump` or on a new screen, else
  // with the pointer spring.
  void poll(bool jump);
  void placeWindow();
  void takeAway();

  // What createForX11 made for the overlay; first, so it goes last.
  std::unique_ptr<OwnedParts> owned_;
  ClockHandle clock_;
  KestrinAnimationDriver& animations_;
  const KestrinScreenProviding& screens_;
  PointerLocating& pointer_;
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
  std::optional<Clock::TimerId> pollTimer_;
  int pollCount_ = 0;
};

}  // namespace kestrin
