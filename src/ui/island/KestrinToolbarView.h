#pragma once
// The island window's content: the island, a black strip at the top centre of the screen; the
// small head that peeks out beside it while nothing happens and after a run; the tray that hangs
// below it while the assistant listens, transcribes, works or waits for an approval; and, while
// expanded, the panel below the island (KestrinExpandedPanel). It reads the companion and the
// expansion state and acts only through the actions it is given, each run after the click that
// pressed it has been handled (deferredAction).

#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/stores/ConversationEntry.h"
#include "core/requests/KestrinRunStatus.h"
#include "support/ClockHandle.h"
#include "ui/style/KestrinAnimation.h"
#include "ui/style/KestrinShadow.h"
#include "ui/island/IslandPanelTyping.h"
#include "ui/island/KestrinIslandActivity.h"

namespace kestrin {

class KestrinCompanionModel;
class KestrinExpandedPanel;
class KestrinToolbarExpansionState;
class IslandHeadView;
class IslandTrayButton;
class IslandBelowArea;

// Runs `action` on the main thread once the current event has been handled, never inside it.
// Nothing runs when `context` is gone by then.
void deferredAction(QObject* context, std::function<void()> action);

// The short status text: "Ready", "Listening…", "Transcribing…", the working text itself,
// "Needs approval", "Done", "Failed".
QString statusLabel(const KestrinRunStatus& status);

// What the island button takes clicks on, in the button's coordinates (the view's width, the
// island's height): the island, and the head's rectangle where it stands while hovered.
std::vector<QRectF> islandHitRects(const QSizeF& button, double islandWidth, bool showsHead, IslandSide headSide);

// The closures the controller hands the view.
struct KestrinToolbarActions {
  std::function<void()> toggleExpansion;
  std::function<void()> openSettings;
  std::function<void()> beginTextEditing;
  std::function<void()> endTextEditing;
};

class KestrinToolbarView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kHeadWidth = 34;
  static constexpr double kHeadOverlap = 12;
  static constexpr double kHeadOut = 22;
  static constexpr double kHeadOutHovered = 26;
  static constexpr double kIslandCornerRadius = 14;

  KestrinToolbarView(KestrinCompanionModel& companion, KestrinToolbarExpansionState& expansion,
                     KestrinToolbarActions actions, ClockHandle clock, KestrinAnimationDriver& animations,
                     IslandSideScheduler sideScheduler = IslandSideScheduler(), QWidget* parent = nullptr);
  ~KestrinToolbarView() override;

  IslandActivity activity() const;
  bool showsIdleHead() const;
  IslandSide headSide() const { return headSide_; }
  bool isHeadHovered() const { return headHovered_; }
  // The head's shift outwards: 26 while hovered, else 22; negative on the left.
  double headProtrusionOffset() const;
  // The island's rectangle in the view: top centre, sized from the expansion state's island size.
  QRectF islandRect() const;
  // Where the island button takes clicks, in the view's coordinates.
  std::vector<QRectF> hitRects() const;
  // What takes clicks while collapsed: the island (and head), and the tray's tab while it shows.
  QRegion collapsedInputRegion(bool trayVisible) const;
  // What the view paints, for a window without a compositor.
  QPainterPath paintedPath() const;

  // Whether a compositor blends the window: only then are the shadows drawn and the head, the
  // tray and the panel faded in and out (without one every painted pixel shows whole).
  void setCompositing(bool compositing);
  bool isCompositing() const { return compositing_; }
  // The island's bottom corner radii as drawn now; they follow the springs between 0 and 14.
  double islandBottomLeftRadius() const { return cornerLeft_.value(); }
  double islandBottomRightRadius() const { return cornerRight_.value(); }
  // How opaque the head, the tray and the panel are drawn now (1 without a compositor).
  double headOpacity() const;
  double trayOpacity() const;
  double panelOpacity() const;

  // The panel's typing state (IslandPanelTyping), which outlives a collapse.
  // Ends all typing: no field has the keyboard and an entry edit is dropped; the composer's
  // unsent text stays.
  void releaseTextEditing() { typing_->releaseTextEditing(); }
  std::optional<PanelField> focusedField() const { return typing_->focusedField(); }
  void setFocusedField(std::optional<PanelField> field) { typing_->setFocusedField(std::move(field)); }
  std::optional<QUuid> editingEntryID() const { return typing_->editingEntryID(); }
  void setEditingEntry(std::optional<QUuid> id, const QString& text) { typing_->setEditingEntry(std::move(id), text); }
  const QString& editingText() const { return typing_->editingText(); }
  // The editor's text as typed.
  void setEditingText(const QString& text) { typing_->setEditingText(text); }
  const QString& composerText() const { return typing_->composerText(); }
  // The composer's text as typed.
  void setComposerText(const QString& text) { typing_->setComposerText(text); }

  // The entries the conversation area shows: the latest user entry and everything after it, or
  // every entry when none is the user's.
  static std::vector<ConversationEntry> latestExchange(const std::vector<ConversationEntry>& entries);

  // Editing the latest user entry: the editor opens on `body` and takes the keyboard.
  void beginEdit(const ConversationEntry& entry, const QString& body) { typing_->beginEdit(entry, body); }
  // Closes the editor, gives the keyboard back and hands the text, as typed, to the companion.
  void submitEdit() { typing_->submitEdit(); }
  // Closes the editor; the entry stays as it was.
  void cancelEdit() { typing_->cancelEdit(); }
  // A click on the composer's row: the composer takes the keyboard.
  void focusComposer() { typing_->focusComposer(); }
  // Empties the composer, gives the keyboard back and hands the text, as typed, to the companion.
  void submitComposer() { typing_->submitComposer(); }
  // Leaves the composer; its text stays.
  void dismissComposer() { typing_->dismissComposer(); }

  // The pieces, for tests and screenshots; null while not shown.
  QWidget* tray() const;
  QWidget* trayContent() const;
  KestrinExpandedPanel* expandedPanel() const;
  QWidget* head() const;

 signals:
  // The clickable or painted parts moved (the head changed sides, the tray came or went).
  void regionsChanged();
  // The focused field, the entry being edited or a text changed.
  void textEditingChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void onRunStatus();
  void onActivityMaybeChanged(bool expansionChanged);
  void onExpandedChanged(bool expanded);
  KestrinExpandedPanel* makePanel();
  // The panel is built before the first expansion and kept, hidden, between expansions.
  void prepareSparePanel();
  void warmSparePanel();
  void layoutPieces();
  void setHovered(bool hovered);
  void moveHead(bool animated, const KestrinAnimation& animation);
  void updateCorners(const std::optional<KestrinAnimation>& animation);
  void applyFades();
  // Where the shadows fall now, for repainting what they leave and reach.
  QRect shadowArea() const;
  double headTargetX() const;
  void restartSideSwitching();
  void scheduleSideSwitch();
  bool inHitRects(const QPointF& p) const;

  KestrinCompanionModel& companion_;
  KestrinToolbarExpansionState& expansion_;
  KestrinToolbarActions actions_;
  ClockHandle clock_;
  KestrinAnimationDriver& animations_;
  IslandSideScheduler sideScheduler_;

  IslandSide headSide_ = IslandSide::left;
  bool headHovered_ = false;
  bool pressedOnIsland_ = false;
  KestrinRunStatus lastStatus_;
  IslandActivity lastActivity_ = IslandActivity::idlePeek();
  std::optional<Clock::TimerId> sideSwitch_;

  IslandPanelTyping* typing_ = nullptr;

  KestrinAnimatedValue trayProgress_;
  KestrinAnimatedValue panelProgress_;
  KestrinAnimatedValue headX_;
  KestrinAnimatedValue headFade_;
  KestrinAnimatedValue cornerLeft_;
  KestrinAnimatedValue cornerRight_;
  bool compositing_ = false;
  KestrinShadow islandShadow_{KestrinShadows::island()};
  KestrinShadow headShadow_{KestrinShadows::head()};
  KestrinShadow trayShadow_{KestrinShadows::tray()};
  QRect shadowArea_;

  IslandHeadView* head_ = nullptr;
  IslandBelowArea* below_ = nullptr;
  IslandTrayButton* tray_ = nullptr;
  QPointer<KestrinExpandedPanel> panel_;  // while expanded and while it moves in
  QPointer<KestrinExpandedPanel> spare_;  // hidden, for the next expansion
};

}  // namespace kestrin
