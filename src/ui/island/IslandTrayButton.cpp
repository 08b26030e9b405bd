/*
 * Draws the tab below the island and holds one activity view inside it. showActivity deletes the
 * current view and builds a new one for the kind, setAudioPowerLevel passes the level only to bars
 * that follow the microphone, and a release inside the tab runs onClick after the event has been
 * handled.
 */
#include "ui/island/IslandTrayButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/island/IslandCornerPath.h"
#include "ui/island/KestrinIslandGeometry.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/face/IslandApprovalPulseModifier.h"
#include "ui/face/IslandListeningBarsView.h"
#include "ui/face/IslandScanningEyesView.h"
#include "ui/style/KestrinDesignTokens.h"

namespace kestrin {

IslandTrayButton::IslandTrayButton(ClockHandle clock, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)), onClick_(std::move(onClick)) {
  setCursor(Qt::PointingHandCursor);
  setFixedSize(static_cast<int>(IslandGeometry::kTrayWidth), static_cast<int>(IslandGeometry::kTrayStripHeight));
}

void IslandTrayButton::showActivity(IslandActivity::Kind kind, double audioLevel) {
  // `content_` is a QPointer, so a view already destroyed elsewhere reads as null here and the
  // delete does nothing.
  delete content_.data();
  QWidget* content = nullptr;
  switch (kind) {
    case IslandActivity::Kind::listening:
      content = new IslandListeningBarsView(clock_, audioLevel, false, this);
      break;
    case IslandActivity::Kind::transcribing:
      content = new IslandListeningBarsView(clock_, IslandListeningBarsView::kCalmLevel, true, this);
      break;
    case IslandActivity::Kind::working: content = new IslandScanningEyesView(clock_, this); break;
    case IslandActivity::Kind::needsApproval: {
      auto* eyes = new IslandScanningEyesView(clock_, this);
      eyes->setEyesOpacity(0.55);
      // The pulse is parented to the eyes, so it goes when the next showActivity deletes them.
      auto* pulse = new IslandApprovalPulseModifier(eyes, clock_);
      pulse->setParent(eyes);
      content = eyes;
      break;
    }
    case IslandActivity::Kind::finished:
    case IslandActivity::Kind::idlePeek: break;
  }
  content_ = content;
  // Finished and idle peek make no view, leaving the tab empty.
  if (content) {
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    // An inset of 14 at the sides and 8 at top and bottom: a 132 x 40 tab gives the view 104 x 24.
    content->setGeometry(QRect(14, 8, width() - 28, height() - 16));
    content->show();
  }
}

void IslandTrayButton::setAudioPowerLevel(double level) {
  if (auto* bars = dynamic_cast<IslandListeningBarsView*>(content_.data()); bars && !bars->calmShimmer())
    bars->setAudioPowerLevel(level);
}

void IslandTrayButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The small insets keep the 0.8 stroke inside the widget; only the two bottom corners are
  // rounded, at 17.
  const QPainterPath shape = islandCornerPath(QRectF(rect()).adjusted(0.4, 0, -0.4, -0.4), 0, 0, 17, 17);
  QLinearGradient fill(0, 0, 0, height());
  fill.setColorAt(0, DS::Colors::islandRaised());
  fill.setColorAt(1, DS::Colors::islandSurface());
  p.fillPath(shape, fill);
  p.strokePath(shape, QPen(DS::Colors::islandHairline(), 0.8));
}

// Accepting the press makes the release come to this widget.
void IslandTrayButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void IslandTrayButton::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint())) deferredAction(this, onClick_);
}

}  // namespace kestrin
