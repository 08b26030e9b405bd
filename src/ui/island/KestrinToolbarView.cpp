/*
 * Draws the island and lays out its pieces: the head beside it, and below it an area that clips
 * the tray and the expanded panel as they slide out from under the island. Companion and expansion
 * signals set targets on animated values from the shared driver; each value's change callback runs
 * layoutPieces, which places the pieces, applies their fades and emits regionsChanged so the owner
 * can cut the window's input and painted regions again. On collapse the panel is kept hidden as
 * the spare for the next expansion, and a picture of it slides away in its place. Shadows and
 * fades are drawn only while compositing_ is set.
 */
#include "ui/island/KestrinToolbarView.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "ui/island/IslandBelowArea.h"
#include "ui/island/IslandCornerPath.h"
#include "ui/island/IslandHeadView.h"
#include "ui/island/IslandPanelTyping.h"
#include "ui/island/IslandTrayButton.h"
#include "ui/KestrinCompanionModel.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinIslandGeometry.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/face/KestrinFaceExpression.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinText.h"

namespace kestrin {

// Runs the action on a later pass of the event loop; Qt drops it if the context object is
// destroyed first.
void deferredAction(QObject* context, std::function<void()> action) {
  QTimer::singleShot(0, context, std::move(action));
}

// Text for the accessible name and the island's tooltip; a working status shows its own text, a
// finished one splits on success.
QString statusLabel(const KestrinRunStatus& status) {
  switch (status.kind()) {
    case KestrinRunStatus::Kind::working: return status.text();
    case KestrinRunStatus::Kind::needsApproval: return QStringLiteral("Needs approval");
    case KestrinRunStatus::Kind::finished: return status.success() ? QStringLiteral("Done") : QStringLiteral("Failed");
    case KestrinRunStatus::Kind::idle: return QStringLiteral("Ready");
    case KestrinRunStatus::Kind::listening: return QStringLiteral("Listening\u2026");
    case KestrinRunStatus::Kind::transcribing: return QStringLiteral("Transcribing\u2026");
  }
  return {};
}

// Hit rectangles in a button of the given size: the centred island, plus the head when shown.
// Example: button 400 wide, island 200 gives x0 = 100 and the rect (100, 0, 200, h); a left head
// starts at 74, and a right head ends at 326, 26 beyond the island's right edge at 300.
std::vector<QRectF> islandHitRects(const QSizeF& button, double islandWidth, bool showsHead, IslandSide headSide) {
  double x0 = (button.width() - islandWidth) / 2;
  // An island as wide as the button or wider starts at 0.
  if (x0 <= 0) x0 = 0;
  std::vector<QRectF> rects{QRectF(x0, 0, islandWidth, button.height())};
  if (showsHead) {
    const double hx = headSide == IslandSide::right ? button.width() - x0 + 26 - KestrinToolbarView::kHeadWidth
                                                    : std::max(x0 - 26, 0.0);
    rects.emplace_back(hx, 0, KestrinToolbarView::kHeadWidth, button.height());
  }
  return rects;
}

// Everything animated starts still: the tray and panel hidden, the corners rounded; the body then
// snaps them to the companion's current state without animating.
KestrinToolbarView::KestrinToolbarView(KestrinCompanionModel& companion, KestrinToolbarExpansionState& expansion,
                                       KestrinToolbarActions actions, ClockHandle clock,
                                       KestrinAnimationDriver& animations, IslandSideScheduler sideScheduler,
                                       QWidget* parent)
    : QWidget(parent),
      companion_(companion),
      expansion_(expansion),
      actions_(std::move(actions)),
      clock_(std::move(clock)),
      animations_(animations),
      sideScheduler_(std::move(sideScheduler)),
      lastStatus_(companion.runStatus()),
      lastActivity_(IslandActivity::activity(companion.runStatus(), companion.pendingApprovalTitle())),
      trayProgress_(animations, 0),
      panelProgress_(animations, 0),
      headX_(animations, 0),
      headFade_(animations, 0),
      cornerLeft_(animations, kIslandCornerRadius),
      cornerRight_(animations, kIslandCornerRadius) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  head_ = new IslandHeadView(clock_, this);
  below_ = new IslandBelowArea(this);
  // The tray is a child of below_, so whatever part of it stands above below_'s top is clipped
  // away; this lets it slide down out of the island.
  tray_ = new IslandTrayButton(clock_, [this] { if (actions_.toggleExpansion) actions_.toggleExpansion(); }, below_);
  tray_->hide();

  trayProgress_.setOnChange([this](double) {
    layoutPieces();
    // Once the tray has settled fully in, the regions are reported again so the collapsed click
    // region drops the tray.
    if (trayProgress_.value() <= 0 && !trayProgress_.isAnimating()) emit regionsChanged();
  });
  // The panel's progress also drives the picture of a panel leaving after a collapse; once it
  // settles at zero the picture is dropped and the regions shrink to match.
  panelProgress_.setOnChange([this](double v) {
    below_->setLeavingProgress(v);
    layoutPieces();
    if (v <= 0 && !panelProgress_.isAnimating() && below_->hasLeaving()) {
      below_->clearLeaving();
      emit regionsChanged();
    }
  });
  headX_.setOnChange([this](double) { layoutPieces(); });
  headFade_.setOnChange([this](double) { layoutPieces(); });
  // A corner's radius changes the island's outline: what is painted, and the window's shape
  // where no compositor runs.
  cornerLeft_.setOnChange([this](double) {
    update(shadowArea());
    emit regionsChanged();
  });
  cornerRight_.setOnChange([this](double) {
    update(shadowArea());
    emit regionsChanged();
  });

  // Unlike the controller, the view follows status changes within the change's own event.
  connect(&companion_, &KestrinCompanionModel::runStatusChanged, this, &KestrinToolbarView::onRunStatus);
  connect(&companion_, &KestrinCompanionModel::pendingApprovalTitleChanged, this,
          [this] { onActivityMaybeChanged(false); });
  connect(&companion_, &KestrinCompanionModel::currentAudioPowerLevelChanged, this, [this] {
    tray_->setAudioPowerLevel(companion_.currentAudioPowerLevel());
  });
  typing_ = new IslandPanelTyping(companion_, actions_.beginTextEditing, actions_.endTextEditing, this);
  connect(typing_, &IslandPanelTyping::changed, this, &KestrinToolbarView::textEditingChanged);
  connect(&expansion_, &KestrinToolbarExpansionState::expandedChanged, this, &KestrinToolbarView::onExpandedChanged);
  connect(&expansion_, &KestrinToolbarExpansionState::islandSizeChanged, this, [this] {
    layoutPieces();
    emit regionsChanged();
  });

  head_->setExpression(faceExpressionFor(lastStatus_));
  setAccessibleName(statusLabel(lastStatus_));
  // A tray that shows at construction time appears already fully out, with no slide.
  if (lastActivity_.showsTray() && !expansion_.isExpanded()) {
    tray_->showActivity(activity().kind(), companion_.currentAudioPowerLevel());
    trayProgress_.set(1);
  }
  headX_.set(headTargetX());
  headFade_.set(showsIdleHead() ? 1 : 0);
  updateCorners(std::nullopt);
  restartSideSwitching();
  layoutPieces();
}

// The timer and the change callbacks capture this; they are cancelled and cleared so nothing calls
// into the view while it is destroyed.
KestrinToolbarView::~KestrinToolbarView() {
  if (sideSwitch_) clock_.cancel(*sideSwitch_);
  trayProgress_.setOnChange({});
  panelProgress_.setOnChange({});
  headX_.setOnChange({});
  headFade_.setOnChange({});
  cornerLeft_.setOnChange({});
  cornerRight_.setOnChange({});
}

IslandActivity KestrinToolbarView::activity() const {
  return IslandActivity::activity(companion_.runStatus(), companion_.pendingApprovalTitle());
}

bool KestrinToolbarView::showsIdleHead() const { return !expansion_.isExpanded() && activity().showsHead(); }

// Positive when the head sits on the right, negative on the left; hovering pushes it further out.
double KestrinToolbarView::headProtrusionOffset() const {
  const double size = headHovered_ ? kHeadOutHovered : kHeadOut;
  return headSide_ == IslandSide::right ? size : -size;
}

// The island is centred at the top and no wider than the view. Before the first placement the
// island size is zero, so it falls back to the view's size less the head room and the tray strip,
// at least 1 in each direction.
QRectF KestrinToolbarView::islandRect() const {
  const double w = width();
  const double h = height();
  const QSizeF island = expansion_.islandSize();
  const double iw = island.width() > 0 ? std::min(w, island.width()) : std::max(w - IslandGeometry::kHeadRoomWidth, 1.0);
  const double ih = island.height() > 0 ? island.height() : std::max(h - IslandGeometry::kTrayStripHeight, 1.0);
  return QRectF((w - iw) / 2, 0, iw, ih);
}

std::vector<QRectF> KestrinToolbarView::hitRects() const {
  const QRectF island = islandRect();
  return islandHitRects(QSizeF(width(), island.height()), island.width(), showsIdleHead(), headSide_);
}

bool KestrinToolbarView::inHitRects(const QPointF& p) const {
  const auto rects = hitRects();
  return std::any_of(rects.begin(), rects.end(), [&](const QRectF& r) { return r.contains(p); });
}

// Everything below the island counts as wanted, and only what collapsedClickRegion also allows is
// kept. Example: an island 37.4 high sets the cut at row 38, so rows 38 and down are kept only
// where the strip has them.
QRegion KestrinToolbarView::collapsedInputRegion(bool trayVisible) const {
  const QRegion strip = IslandGeometry::collapsedClickRegion(QSizeF(size()), trayVisible);
  QRegion wanted;
  for (const QRectF& r : hitRects()) wanted += r.toAlignedRect();
  const int below = static_cast<int>(std::ceil(islandRect().height()));
  wanted += QRect(0, below, width(), std::max(height() - below, 0));
  return strip & wanted;
}

// Each piece below the island is cut to below_'s area, just as it is clipped on screen.
QPainterPath KestrinToolbarView::paintedPath() const {
  // The shapes as drawn, where they stand now: without a compositor everything else of the
  // window would show black.
  QPainterPath path;
  const QRectF island = islandRect();
  // Checks whether the head is actually shown, not showsIdleHead, because the head stays visible
  // while it fades out.
  const bool head = !head_->isHidden();
  path.addPath(islandCornerPath(island, 0, 0, cornerRight_.value(), cornerLeft_.value()));
  if (head) path.addPath(head_->shape(QRectF(head_->geometry())));
  const QPointF below = below_->geometry().topLeft();
  if (!tray_->isHidden()) {
    const QRectF tray = QRectF(tray_->geometry()).translated(below).intersected(QRectF(below_->geometry()));
    if (!tray.isEmpty()) path.addPath(islandCornerPath(tray, 0, 0, 17, 17));
  }
  if (panel_) {
    const QRectF panel = QRectF(panel_->geometry()).translated(below).intersected(QRectF(below_->geometry()));
    if (!panel.isEmpty()) path.addPath(islandCornerPath(panel, 0, 0, 17, 17));
  } else if (below_->hasLeaving()) {
    path.addRect(below_->leavingRect().translated(below));
  }
  return path;
}

KestrinExpandedPanel* KestrinToolbarView::expandedPanel() const { return panel_.data(); }

QWidget* KestrinToolbarView::head() const { return head_; }
QWidget* KestrinToolbarView::tray() const { return !tray_->isHidden() ? tray_ : nullptr; }
QWidget* KestrinToolbarView::trayContent() const { return !tray_->isHidden() ? tray_->content() : nullptr; }

// Keeps the last user entry and everything after it; with no user entry, all entries are kept.
// Example: assistant, user1, assistant2, user2, assistant3 gives user2, assistant3. std::prev of
// the reverse iterator's base is the user entry itself.
std::vector<ConversationEntry> KestrinToolbarView::latestExchange(const std::vector<ConversationEntry>& entries) {
  const auto lastUser = std::find_if(entries.rbegin(), entries.rend(),
                                     [](const ConversationEntry& e) { return e.role == ConversationEntry::Role::user; });
  if (lastUser == entries.rend()) return entries;
  return std::vector<ConversationEntry>(std::prev(lastUser.base()), entries.end());
}

void KestrinToolbarView::onRunStatus() {
  const KestrinRunStatus status = companion_.runStatus();
  // The head switches sides only on the way into the idle peek, not on every status change while
  // peeking.
  const bool wasPeeking = IslandActivity::activity(lastStatus_) == IslandActivity::idlePeek();
  const bool peeks = IslandActivity::activity(status) == IslandActivity::idlePeek();
  lastStatus_ = status;
  head_->setExpression(faceExpressionFor(status));
  setAccessibleName(statusLabel(status));
  if (!wasPeeking && peeks) {
    headSide_ = IslandSideScheduler::sideAfterReturnToIdle(headSide_);
    moveHead(true, KestrinAnimations::headSideSpring());
  }
  // Listening takes over from typing: the keyboard goes back before the mic is used.
  if (status.kind() == KestrinRunStatus::Kind::listening) releaseTextEditing();
  onActivityMaybeChanged(false);
}

// expansionChanged picks the expansion spring over the activity spring for every piece that moves.
void KestrinToolbarView::onActivityMaybeChanged(bool expansionChanged) {
  const IslandActivity now = activity();
  const bool activityChanged = !(now == lastActivity_);
  const bool peekingChanged = (now == IslandActivity::idlePeek()) != (lastActivity_ == IslandActivity::idlePeek());
  lastActivity_ = now;
  if (activityChanged && now.showsTray()) tray_->showActivity(activity().kind(), companion_.currentAudioPowerLevel());
  // Side switching runs only while peeking, so its timer restarts whenever peeking starts or
  // stops.
  if (peekingChanged) restartSideSwitching();

  const double trayTarget = !expansion_.isExpanded() && now.showsTray() ? 1 : 0;
  // Only a new target starts the spring, so repeated calls with the same state do not restart a
  // slide.
  if (trayProgress_.target() != trayTarget) {
    if (trayTarget > 0) {
      // Every appearance slides down out of the island afresh.
      if (trayProgress_.value() <= 0) trayProgress_.set(0);
    }
    trayProgress_.animateTo(trayTarget, expansionChanged ? KestrinAnimations::expansionSpring()
                                                         : KestrinAnimations::activitySpring());
  }
  const KestrinAnimation spring =
      expansionChanged ? KestrinAnimations::expansionSpring() : KestrinAnimations::activitySpring();
  // The head fades in and out with the change that shows or hides it; without a compositor it
  // can only be there or not.
  const double headTarget = showsIdleHead() ? 1 : 0;
  // A hidden head that is to show jumps to its place and fades in from zero.
  if (headTarget > 0 && head_->isHidden()) {
    // It comes out where it belongs, not from where it last stood.
    headX_.set(headTargetX());
    headFade_.set(0);
  }
  if (compositing_) {
    headFade_.animateTo(headTarget, spring);
  } else {
    headFade_.set(headTarget);
  }
  updateCorners(spring);
  layoutPieces();
  emit regionsChanged();
  update();
}

// The approval-title connection is made on the panel itself, so it ends when the panel is
// destroyed.
KestrinExpandedPanel* KestrinToolbarView::makePanel() {
  auto* panel = new KestrinExpandedPanel(companion_, clock_, actions_, *this, animations_, below_);
  panel->hide();
  connect(&companion_, &KestrinCompanionModel::pendingApprovalTitleChanged, panel, [this] {
    layoutPieces();
    // A waiting panel takes its new height and its approval block's layout before it is shown.
    if (spare_) deferredAction(this, [this] { warmSparePanel(); });
  });
  return panel;
}

// Only one panel exists at a time, as panel_ or spare_; nothing is built while the view is hidden.
void KestrinToolbarView::prepareSparePanel() {
  if (spare_ || panel_ || !isVisible()) return;
  spare_ = makePanel();
  layoutPieces();
  warmSparePanel();
  // Painted once into a picture nobody sees: the first frame of the first expansion finds the
  // style sheets, glyphs and icons of every piece ready.
  spare_->grab();
}

void KestrinToolbarView::warmSparePanel() {
  // Shown for a moment where below_ clips it whole, so it is polished and every layout in it is
  // laid out at its size now; hidden again before anything is painted.
  if (!spare_ || !below_->isVisible()) return;
  // Showing and then hiding within one call lets it get polished and laid out; no paint event runs
  // between the two.
  spare_->show();
  spare_->hide();
}

// Expanding reuses the spare when there is one and reopens it; collapsing snapshots the open panel
// into below_ as the leaving picture, hides it, and keeps it as the spare.
void KestrinToolbarView::onExpandedChanged(bool expanded) {
  if (expanded) {
    below_->clearLeaving();
    if (!panel_) {
      panel_ = spare_ ? spare_.data() : makePanel();
      spare_ = nullptr;
      // reopen runs only when the panel is taken fresh, not when a collapse is undone before the
      // panel was put away.
      expandedPanel()->reopen();
    }
    // At its first frame's place and size before it shows: showing it lays nothing out again.
    layoutPieces();
    panel_->show();
    panelProgress_.animateTo(1, KestrinAnimations::expansionSpring());
  } else {
    releaseTextEditing();
    if (panel_) {
      const QRect at = panel_->geometry();
      // pictureAsShown is used only once the panel has settled; mid-animation, or when it gives a
      // null picture, a fresh grab is used.
      QImage picture = panelProgress_.isAnimating() ? QImage() : IslandBelowArea::pictureAsShown(*panel_);
      if (picture.isNull()) picture = panel_->grab().toImage();
      // The rectangle keeps its x and size with its top moved to 0, the top of below_; the leaving
      // progress then moves it from there.
      below_->setLeaving(std::move(picture), at.translated(0, -at.top()));
      // Kept, hidden, for the next expansion.
      panel_->hide();
      spare_ = expandedPanel();
      panel_ = nullptr;
    }
    panelProgress_.animateTo(0, KestrinAnimations::expansionSpring());
  }
  onActivityMaybeChanged(true);
}

// On the right the head's right edge sticks out past the island's right by the protrusion; on the
// left its left edge sits that far left of the island.
double KestrinToolbarView::headTargetX() const {
  const QRectF island = islandRect();
  const double out = headHovered_ ? kHeadOutHovered : kHeadOut;
  return headSide_ == IslandSide::right ? island.right() - kHeadWidth + out : island.left() - out;
}

void KestrinToolbarView::moveHead(bool animated, const KestrinAnimation& animation) {
  head_->setSide(headSide_);
  if (animated) {
    headX_.animateTo(headTargetX(), animation);
  } else {
    headX_.set(headTargetX());
  }
  updateCorners(animated ? std::optional<KestrinAnimation>(animation) : std::nullopt);
  emit regionsChanged();
  update(shadowArea());
}

// With animation the corners follow the head's spring; without it they snap, as they do at
// construction.
void KestrinToolbarView::updateCorners(const std::optional<KestrinAnimation>& animation) {
  // Square on the side where the head joins the island, so the head meets it without a gap.
  const bool head = showsIdleHead();
  const double left = head && headSide_ == IslandSide::left ? 0 : kIslandCornerRadius;
  const double right = head && headSide_ == IslandSide::right ? 0 : kIslandCornerRadius;
  if (animation) {
    cornerLeft_.animateTo(left, *animation);
    cornerRight_.animateTo(right, *animation);
  } else {
    cornerLeft_.set(left);
    cornerRight_.set(right);
  }
}

// The tray and panel stay fully opaque without a compositor; only the head's fade is always read,
// and setCompositing snaps it to 0 or 1.
double KestrinToolbarView::headOpacity() const { return std::clamp(headFade_.value(), 0.0, 1.0); }
double KestrinToolbarView::trayOpacity() const {
  return compositing_ ? std::clamp(trayProgress_.value(), 0.0, 1.0) : 1.0;
}
double KestrinToolbarView::panelOpacity() const {
  return compositing_ && panel_ ? std::clamp(panelProgress_.value(), 0.0, 1.0) : 1.0;
}

// Called by the owner at every placement, so it returns early when nothing changed.
void KestrinToolbarView::setCompositing(bool compositing) {
  if (compositing == compositing_) return;
  compositing_ = compositing;
  // Nothing is left half faded when the compositor comes or goes.
  if (!compositing_) headFade_.set(showsIdleHead() ? 1 : 0);
  layoutPieces();
  update();
}

// Empty without a compositor. Otherwise each shadow's reach around its piece, shifted by its
// offset; the tray's is cut to below_, and the whole area to the view.
QRect KestrinToolbarView::shadowArea() const {
  if (!compositing_) return {};
  const auto around = [](const QRectF& r, const KestrinShadow& shadow) {
    const double reach = shadow.reach();
    return r.translated(shadow.style().offset).adjusted(-reach, -reach, reach, reach).toAlignedRect();
  };
  QRect area = around(islandRect(), islandShadow_);
  if (!head_->isHidden()) area |= around(QRectF(head_->geometry()), headShadow_);
  if (!tray_->isHidden()) {
    const QRectF tray = QRectF(tray_->geometry()).translated(below_->geometry().topLeft());
    area |= around(tray, trayShadow_) & below_->geometry();
  }
  return area & rect();
}

void KestrinToolbarView::applyFades() {
  // A faded piece is drawn through an opacity effect only while it fades: the effect draws the
  // piece and its children into a picture first, which costs a frame's time for nothing at rest.
  const auto fade = [](QWidget* piece, double opacity) {
    if (!piece) return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(piece->graphicsEffect());
    // At or near full opacity the effect is removed so the piece draws directly again.
    if (opacity >= 0.999) {
      if (effect) piece->setGraphicsEffect(nullptr);
      return;
    }
    if (!effect) {
      effect = new QGraphicsOpacityEffect(piece);
      piece->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
  };
  fade(tray_, trayOpacity());
  fade(panel_, panelOpacity());
  head_->setOpacity(headOpacity());
}

// Hovering changes how far the head sticks out, so it moves with the hover spring.
void KestrinToolbarView::setHovered(bool hovered) {
  if (hovered == headHovered_) return;
  headHovered_ = hovered;
  moveHead(true, KestrinAnimations::hoverSpring());
}

void KestrinToolbarView::restartSideSwitching() {
  if (sideSwitch_) clock_.cancel(*sideSwitch_);
  sideSwitch_.reset();
  if (lastActivity_ == IslandActivity::idlePeek()) scheduleSideSwitch();
}

// The delay is given in seconds: 2.5 becomes 2500 ms. Each firing schedules the next, so switching
// goes on until restartSideSwitching or the destructor cancels it; the head moves only while the
// status is idle.
void KestrinToolbarView::scheduleSideSwitch() {
  const auto delay = std::chrono::milliseconds(std::llround(sideScheduler_.nextSwitchDelay() * 1000));
  sideSwitch_ = clock_.schedule(delay, [this] {
    sideSwitch_.reset();
    if (companion_.runStatus().kind() == KestrinRunStatus::Kind::idle) {
      headSide_ = IslandSideScheduler::sideAfterReturnToIdle(headSide_);
      moveHead(true, KestrinAnimations::activitySpring());
    }
    scheduleSideSwitch();
  });
}

// below_ starts at the island's rounded height. The tray stands at y = -(1 - t) times the strip
// height inside below_: at t = 0 it is fully hidden above below_'s top, at t = 1 it sits at 0;
// with a strip 40 high, t = 0.5 gives y = -20. The panel slides the same way over its own height.
void KestrinToolbarView::layoutPieces() {
  const QRectF island = islandRect();
  const int ih = static_cast<int>(std::round(island.height()));
  below_->setGeometry(0, ih, width(), std::max(height() - ih, 0));

  const double t = trayProgress_.value();
  // The tray shows as soon as it is targeted in, even at zero, and stays until it has slid fully
  // back in.
  const bool trayShown = t > 0.001 || trayProgress_.target() > 0;
  tray_->setVisible(trayShown);
  tray_->move(static_cast<int>(std::round((width() - tray_->width()) / 2.0)),
              static_cast<int>(std::round(-(1 - t) * IslandGeometry::kTrayStripHeight)));

  const double panelH = IslandGeometry::expandedPanelHeight(companion_.pendingApprovalTitle().has_value());
  const auto placePanel = [&](QWidget* panel, double e) {
    panel->setGeometry(static_cast<int>(std::round((width() - KestrinExpandedPanel::kWidth) / 2)),
                       static_cast<int>(std::round(-(1 - e) * panelH)), static_cast<int>(KestrinExpandedPanel::kWidth),
                       static_cast<int>(panelH));
  };
  if (panel_) placePanel(panel_, panelProgress_.value());
  // The waiting panel stands where the next expansion starts it, above below_'s top.
  if (spare_) placePanel(spare_, 0);

  // The head stays while it fades out.
  const bool headShown = showsIdleHead() || headFade_.value() > 0.001;
  // The head stays shown while it fades out.
  if (headShown && head_->isHidden()) {
    head_->show();
  } else if (!headShown && !head_->isHidden()) {
    head_->hide();
  }
  head_->setGeometry(static_cast<int>(std::round(headX_.value())), 0, static_cast<int>(kHeadWidth), ih);
  head_->setSide(headSide_);
  applyFades();
  if (compositing_) {
    // The shadows reach beyond the pieces that cast them: what they leave and what they reach is
    // painted again.
    const QRect area = shadowArea();
    // Both the old and the new shadow areas are repainted, so a moving shadow leaves nothing
    // behind.
    if (area != shadowArea_) {
      update(QRegion(shadowArea_) + area);
      shadowArea_ = area;
    }
  }
  emit regionsChanged();
}

// Without a compositor only the island's fill is painted; its shadow and those of the head and
// tray need one to blend.
void KestrinToolbarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath island = islandCornerPath(islandRect(), 0, 0, cornerRight_.value(), cornerLeft_.value());
  if (compositing_) islandShadow_.paint(p, island);
  p.fillPath(island, DS::Colors::islandSurface());
  if (!compositing_) return;
  // The shadows of the head and the tray lie under them; the tray's is cut to the area below the
  // island, as the tray itself is.
  if (!head_->isHidden()) headShadow_.paint(p, head_->shape(QRectF(head_->geometry())), headOpacity());
  if (!tray_->isHidden()) {
    const QRectF area = QRectF(below_->geometry());
    const QRectF tray = QRectF(tray_->geometry()).translated(area.topLeft());
    p.save();
    p.setClipRect(area);
    trayShadow_.paint(p, islandCornerPath(tray, 0, 0, 17, 17), trayOpacity());
    p.restore();
  }
}

// The spare is built on a later event-loop pass, so showing the window is not slowed by it.
void KestrinToolbarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The panel is built once the window shows and nothing else is going on, not at the click that
  // expands the island.
  if (!spare_ && !panel_) deferredAction(this, [this] { prepareSparePanel(); });
}

// A new size moves the island, so the head jumps to its new place without animating.
void KestrinToolbarView::resizeEvent(QResizeEvent*) {
  headX_.set(headTargetX());
  layoutPieces();
}

// Presses outside the hit rectangles are ignored, so they go on to the parent widget.
void KestrinToolbarView::mousePressEvent(QMouseEvent* event) {
  pressedOnIsland_ = inHitRects(event->position());
  if (pressedOnIsland_) {
    event->accept();
  } else {
    event->ignore();
  }
}

// A click needs both the press and the release on the island. The toggle waits for a later pass,
// since it resizes and reshapes the window that is delivering the event.
void KestrinToolbarView::mouseReleaseEvent(QMouseEvent* event) {
  const bool clicked = pressedOnIsland_ && inHitRects(event->position());
  pressedOnIsland_ = false;
  if (clicked) {
    deferredAction(this, [this] {
      if (actions_.toggleExpansion) actions_.toggleExpansion();
    });
  }
}

void KestrinToolbarView::mouseMoveEvent(QMouseEvent* event) {
  const bool over = inHitRects(event->position());
  setHovered(over);
  if (over) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

void KestrinToolbarView::leaveEvent(QEvent*) { setHovered(false); }

// Returns true whether or not a tip shows, so Qt's own tooltip handling does not run; off the
// island any open tip is hidden.
bool KestrinToolbarView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (inHitRects(help->pos())) {
      QToolTip::showText(help->globalPos(), escapedToolTip(statusLabel(companion_.runStatus())), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace kestrin
