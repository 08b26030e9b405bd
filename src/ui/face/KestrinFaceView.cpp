/*
 * Connects the animator to a widget: a companion model's signals set the animator's expression and
 * audio level, the animator's change listener kicks a frame ticker, and the ticker calls update()
 * while the animator reports motion. Showing the widget starts the animator's loop, and hiding
 * stops both the loop and the ticker. Each paint samples the animator at the current time and
 * draws a freshly rendered layer centred in the widget.
 */
#include "ui/face/KestrinFaceView.h"

#include <QPainter>
#include <cmath>

#include "ui/face/KestrinFacePainter.h"
#include "ui/face/KestrinFaceStyle.h"

namespace kestrin {

KestrinFaceView::KestrinFaceView(ClockHandle clock, QWidget* parent, KestrinFaceAnimator::Timings timings)
    : QWidget(parent),
      animator_(clock, timings),
      ticker_(clock, [this] { return animator_.isAnimating(animator_.now()); }, [this] { update(); }) {
  setAttribute(Qt::WA_TranslucentBackground);
  animator_.setChangeListener([this] {
    // A hidden face draws nothing, so changes while hidden start no ticking; showEvent kicks once
    // instead.
    if (isVisible()) ticker_.kick();
  });
}

KestrinFaceView::~KestrinFaceView() {
  // Cleared first so the animator no longer calls back into the view being destroyed.
  animator_.setChangeListener({});
  ticker_.stop();
}

void KestrinFaceView::setFaceScale(double scale) {
  scale_ = scale;
  updateGeometry();
  update();
}

QSize KestrinFaceView::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(KestrinFaceStyle::kFaceWidth * scale_)),
               static_cast<int>(std::ceil(KestrinFaceStyle::kFaceHeight * scale_)));
}

void KestrinFaceView::followCompanion(KestrinFaceCompanionModel* companion) {
  // Old connections are dropped first, so a second call does not leave the view following two
  // companions.
  disconnect(statusConnection_);
  disconnect(levelConnection_);
  companion_ = companion;
  if (!companion) return;
  statusConnection_ = connect(companion, &KestrinFaceCompanionModel::runStatusChanged, this, [this] { readCompanion(); });
  levelConnection_ =
      connect(companion, &KestrinFaceCompanionModel::currentAudioPowerLevelChanged, this, [this] { readCompanion(); });
  // Read once straight away, so the face matches the companion without waiting for a signal.
  readCompanion();
}

void KestrinFaceView::readCompanion() {
  if (!companion_) return;
  // The level goes first, so a switch to listening opens the mouth from the current level;
  // setAudioLevel notifies only for a listening face.
  animator_.setAudioLevel(companion_->currentAudioPowerLevel());
  animator_.setExpression(faceExpressionFor(companion_->runStatus()));
}

void KestrinFaceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each show restarts the expression's loop from its beginning, since hiding cleared the running
  // state.
  animator_.start();
  ticker_.kick();
}

void KestrinFaceView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  animator_.stop();
  ticker_.stop();
}

// The face is painted whole into a layer of its own and then laid over the widget, so strokes
// that cross blend with each other once, not with what lies behind.
void KestrinFaceView::paintEvent(QPaintEvent*) {
  const double ratio = devicePixelRatioF();
  // Rendered at device pixels (scale times device ratio), then tagged with the ratio so drawImage
  // places it at its logical size.
  QImage layer = KestrinFacePainter::renderLayer(currentFrame(), scale_ * ratio);
  layer.setDevicePixelRatio(ratio);
  const QSizeF size(KestrinFaceStyle::kFaceWidth * scale_, KestrinFaceStyle::kFaceHeight * scale_);
  // Centres the scaled box; a widget smaller than the box clips the face evenly on both sides.
  const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
  QPainter painter(this);
  painter.drawImage(origin, layer);
}

}  // namespace kestrin
