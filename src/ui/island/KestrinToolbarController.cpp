#include "ui/island/KestrinToolbarController.h"

#include <QTimer>
#include <cmath>

#include "core/analytics/KestrinAnalyticsCapturing.h"
#include "ui/style/KestrinAnimation.h"
#include "ui/KestrinCompanionModel.h"
#include "ui/island/KestrinIslandActivity.h"
#include "ui/island/KestrinIslandGeometry.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarView.h"

namespace kestrin {

void KestrinToolbarExpansionState::setExpanded(bool expanded) {
  if (expanded == isExpanded_) return;
  isExpanded_ = expanded;
  emit expandedChanged(expanded);
}

void KestrinToolbarExpansionState::setIslandSize(const QSizeF& size) {
  if (size == islandSize_) return;
  islandSize_ = size;
  emit islandSizeChanged();
}

bool PanelAutoExpansionTracker::shouldExpand(const KestrinRunStatus& status, bool isAssistantTurnActive,
                                             std::optional<QUuid> turnToken) {
  switch (KestrinToolbarController::autoExpansion(status, isAssistantTurnActive)) {
    case PanelAutoExpansion::none: return false;
    case PanelAutoExpansion::approval: expandedForTurn = turnToken; return true;
    case PanelAutoExpansion::assistantTurn:
      if (expandedForTurn == turnToken) return false;
      expandedForTurn = turnToken;
      return true;
  }
  return false;
}

PanelAutoExpansion KestrinToolbarController::autoExpansion(const KestrinRunStatus& status, bool isAssistantTurnActive) {
  if (status.kind() == KestrinRunStatus::Kind::needsApproval) return PanelAutoExpansion::approval;
  if (status.kind() == KestrinRunStatus::Kind::working && isAssistantTurnActive) return PanelAutoExpansion::assistantTurn;
  return PanelAutoExpansion::none;
}

KestrinToolbarController::KestrinToolbarController(KestrinCompanionModel& companion, KestrinScreenProviding& screens,
                                                   ClockHandle clock, KestrinAnalyticsCapturing* analytics,
                                                   QObject* parent)
    : QObject(parent),
      companion_(companion),
      screens_(screens),
      clock_(std::move(clock)),
      analytics_(analytics),
      expansionState_(std::make_unique<KestrinToolbarExpansionState>()),
      animations_(std::make_unique<KestrinClockAnimationDriver>(clock_)) {
  // Both are handled once the change's own event is over, as the coordinator finishes what it
  // publishes with (a turn's status comes before its task is recorded as running).
  connect(&companion_, &KestrinCompanionModel::runStatusChanged, this,
          [this] { QTimer::singleShot(0, this, [this, status = companion_.runStatus()] { onRunStatus(status); }); });
  connect(&companion_, &KestrinCompanionModel::pendingApprovalTitleChanged, this,
          [this] { QTimer::singleShot(0, this, [this] { onApprovalTitle(); }); });
  // Both start from the values the companion has now.
  onRunStatus(companion_.runStatus());
  onApprovalTitle();
}

KestrinToolbarController::~KestrinToolbarController() {
  if (pendingShrink_) clock_.cancel(*pendingShrink_);
  delete window_;  // the view with it, before the animations it uses
}

bool KestrinToolbarController::isExpanded() const { return expansionState_->isExpanded(); }

void KestrinToolbarController::show() {
  if (!window_) makeWindow();
  placeWindow();
}

void KestrinToolbarController::makeWindow() {
  window_ = new KestrinIslandWindow();
  window_->setObjectName(QStringLiteral("kestrinIsland"));
  window_->setWindowTitle(QStringLiteral("Kestrin"));
  QPointer<KestrinToolbarController> self(this);
  KestrinToolbarActions actions;
  actions.toggleExpansion = [self] {
    if (self) self->setExpanded(!self->isExpanded());
  };
  actions.openSettings = [self] {
    if (self && self->onOpenSettings) self->onOpenSettings();
  };
  actions.beginTextEditing = [self] {
    if (self) self->beginTextEditing();
  };
  actions.endTextEditing = [self] {
    if (self) self->endTextEditing();
  };
  view_ = new KestrinToolbarView(companion_, *expansionState_, std::move(actions), clock_, *animations_,
                                 IslandSideScheduler(), window_);
  // A compositor that comes or goes between placements: the view draws for the new way (shadows
  // and fades only with one) and the painted region becomes the window's cut, or stops being it.
  window_->onCompositingChanged = [self] {
    if (!self || !self->window_ || !self->view_) return;
    self->view_->setCompositing(self->window_->compositorRunning());
    emit self->view_->regionsChanged();
  };
  connect(view_, &KestrinToolbarView::regionsChanged, this, [this] {
    if (!window_ || !view_) return;
    if (isExpanded()) {
      window_->setInputRegion(std::nullopt);
    } else {
      window_->setInputRegion(view_->collapsedInputRegion(trayVisible_));
    }
    // The painted region is the window's shape only where no compositor runs; working it out from
    // the curves of the outline on every frame would be wasted where one does.
    if (window_->compositorRunning()) {
      window_->setPaintedRegion(std::nullopt);
    } else {
      window_->setPaintedRegion(KestrinIslandWindow::regionOf(view_->paintedPath()));
    }
  });
}

void KestrinToolbarController::placeWindow() {
  if (!window_) return;
  // Without a screen there is nowhere to go: the window stays where it was.
  const std::optional<KestrinScreenInfo> screen = screens_.screenContainingPointer();
  if (!screen) return;
  if (pendingShrink_) clock_.cancel(*pendingShrink_);
  pendingShrink_.reset();
  const QSizeF island = IslandGeometry::islandSize(*screen);
  expansionState_->setIslandSize(island);
  const bool expanded = isExpanded();
  const std::optional<QString> title = companion_.pendingApprovalTitle();
  const QSizeF full = expanded ? IslandGeometry::expandedWindowSize(island, title.has_value())
                               : IslandGeometry::collapsedWindowSize(*screen);
  const QSizeF size = IslandGeometry::currentWindowSize(*screen, expanded, companion_.runStatus(), title);
  const QRect frame(static_cast<int>(std::lround(screen->frame.center().x() - size.width() / 2)),
                    static_cast<int>(std::lround(screen->frame.top())), static_cast<int>(std::lround(size.width())),
                    static_cast<int>(std::lround(size.height())));
  // The view keeps its full height with its top on the window's top; while the tray is hidden its
  // bottom strip lies outside the window.
  view_->setGeometry(0, 0, static_cast<int>(std::lround(full.width())), static_cast<int>(std::lround(full.height())));
  window_->place(frame);
  view_->setCompositing(window_->compositorRunning());
  emit view_->regionsChanged();
}

void KestrinToolbarController::scheduleShrink() {
  if (pendingShrink_) return;
  QPointer<KestrinToolbarController> self(this);
  pendingShrink_ = clock_.schedule(kShrinkDelay, [self] {
    if (!self) return;
    self->pendingShrink_.reset();
    if (!self->isExpanded()) self->placeWindow();
  });
}

void KestrinToolbarController::onRunStatus(const KestrinRunStatus& status) {
  const bool trayWasVisible = trayVisible_;
  trayVisible_ = IslandGeometry::collapsedShowsTray(status, companion_.pendingApprovalTitle());
  if (status.kind() == KestrinRunStatus::Kind::listening) endTextEditing();
  if (autoExpansionTracker_.shouldExpand(status, companion_.isAssistantTurnActive(), companion_.currentTurnToken())) {
    setExpanded(true);
  } else if (window_ && !isExpanded()) {
    // The tray slides up into the island before the window is cut to the strip.
    if (trayWasVisible && !trayVisible_) {
      scheduleShrink();
      if (view_) emit view_->regionsChanged();
    } else if (!pendingShrink_) {
      placeWindow();
    }
  }
}

void KestrinToolbarController::onApprovalTitle() {
  const bool trayWasVisible = trayVisible_;
  trayVisible_ = IslandGeometry::collapsedShowsTray(companion_.runStatus(), companion_.pendingApprovalTitle());
  if (!window_) return;
  if (isExpanded()) {
    placeWindow();
  } else if (trayWasVisible && !trayVisible_) {
    scheduleShrink();
    if (view_) emit view_->regionsChanged();
  } else if (!pendingShrink_ || trayVisible_) {
    // An approval pending while the status is idle gets the tray it is drawn in.
    placeWindow();
  }
}

void KestrinToolbarController::setExpanded(bool expanded) {
  if (expanded == isExpanded()) {
    if (view_) emit view_->regionsChanged();
    return;
  }
  if (expanded) {
    expansionState_->setExpanded(true);
    placeWindow();
    if (analytics_) analytics_->capture(KestrinAnalyticsEvent::Plain::toolbarExpanded);
  } else {
    expansionState_->setExpanded(false);
    endTextEditing();
    // The panel shrinks away inside the large window first; the window follows.
    if (view_) emit view_->regionsChanged();
    if (pendingShrink_) clock_.cancel(*pendingShrink_);
    pendingShrink_.reset();
    if (window_) scheduleShrink();
  }
}

void KestrinToolbarController::beginTextEditing() {
  if (!window_ || !isExpanded() || window_->hasKeyboardFocusLent()) return;
  window_->beginKeyboardFocus();
}

void KestrinToolbarController::endTextEditing() {
  if (!window_ || !window_->hasKeyboardFocusLent()) return;
  window_->endKeyboardFocus();
}

}  // namespace kestrin
