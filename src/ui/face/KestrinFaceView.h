#pragma once
// The assistant's face: a line drawing of two eyes and a mouth in a 54 x 26 point box, drawn at
// faceScale about the widget's centre. It blinks while neutral, glances while working, opens its
// mouth with the microphone while listening, and holds still otherwise. Its loop runs while the
// widget is shown; frames are drawn only while something moves.

#include <QPointer>
#include <QWidget>

#include "ui/face/KestrinFaceAnimator.h"
#include "ui/face/KestrinFaceCompanionModel.h"
#include "ui/face/KestrinFrameTicker.h"

namespace kestrin {

class KestrinFaceView final : public QWidget {
 public:
  explicit KestrinFaceView(ClockHandle clock, QWidget* parent = nullptr,
                           KestrinFaceAnimator::Timings timings = KestrinFaceAnimator::Timings{});
  ~KestrinFaceView() override;

  void setExpression(KestrinFaceExpression expression) { animator_.setExpression(expression); }
  KestrinFaceExpression expression() const { return animator_.expression(); }
  void setAudioLevel(double level) { animator_.setAudioLevel(level); }
  // 1: the face's own 54 x 26 points; the settings header uses 0.56, onboarding 1.6.
  void setFaceScale(double scale);
  double faceScale() const { return scale_; }

  // Follows the companion: the expression of its run status and its microphone level, now and
  // at every change. Pass nullptr to stop following.
  void followCompanion(KestrinFaceCompanionModel* companion);

  const KestrinFaceAnimator& animator() const { return animator_; }
  const KestrinFrameTicker& ticker() const { return ticker_; }
  // What the face draws at this moment.
  KestrinFaceAnimator::Frame currentFrame() const { return animator_.frameAt(animator_.now()); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void readCompanion();

  KestrinFaceAnimator animator_;
  KestrinFrameTicker ticker_;
  double scale_ = 1;
  QPointer<KestrinFaceCompanionModel> companion_;
  QMetaObject::Connection statusConnection_, levelConnection_;
};

}  // namespace kestrin
