#pragma once
// The island toolbar: one frameless window at the top centre of the screen under the pointer,
// collapsed to the island (with its head and tray) or expanded to the panel below it. The
// controller owns the window for the life of the process, follows the companion's run status and
// pending approval, sizes and places the window, opens the panel by itself when an approval
// arrives and once per assistant turn, limits the collapsed window's clicks to the island and its
// tray, and lends the window the keyboard while the user types into it.

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "core/requests/KestrinRunStatus.h"
#include "support/ClockHandle.h"

namespace kestrin {

class KestrinAnalyticsCapturing;
class KestrinAnimationDriver;
class KestrinCompanionModel;
class KestrinIslandWindow;
class KestrinScreenProviding;
class KestrinToolbarView;

// Shared by the controller (the only writer) and the views.
class KestrinToolbarExpansionState final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool isExpanded() const { return isExpanded_; }
  // The island size of the screen the window was last placed on; zero before the first placement.
  QSizeF islandSize() const { return islandSize_; }

  void setExpanded(bool expanded);
  void setIslandSize(const QSizeF& size);

 signals:
  void expandedChanged(bool expanded);
  void islandSizeChanged();

 private:
  bool isExpanded_ = false;
  QSizeF islandSize_{0, 0};
};

enum class PanelAutoExpansion { none, approval, assistantTurn };

// Remembers the turn for which the panel last opened by itself.
struct PanelAutoExpansionTracker {
  std::optional<QUuid> expandedForTurn;
  // Every approval opens the panel; work opens it once per turn token (two missing tokens count
  // as the same turn).
  bool shouldExpand(const KestrinRunStatus& status, bool isAssistantTurnActive, std::optional<QUuid> turnToken);
};

class KestrinToolbarController final : public QObject {
  Q_OBJECT
 public:
  // How long the collapse animation plays inside the large window before it shrinks.
  static constexpr Clock::Duration kShrinkDelay{300};

  // Makes no window. `analytics` may be null (events are dropped). Everything given must outlive
  // the controller.
  KestrinToolbarController(KestrinCompanionModel& companion, KestrinScreenProviding& screens, ClockHandle clock,
                           KestrinAnalyticsCapturing* analytics = nullptr, QObject* parent = nullptr);
  ~KestrinToolbarController() override;

  // Makes the window on first use, places it and shows it without taking the focus.
  void show();
  void setExpanded(bool expanded);
  bool isExpanded() const;

  // Where the view's settings button ends; the app collapses the panel and opens settings.
  std::function<void()> onOpenSettings;

  // The view's text fields call these (through the actions it is given) around typing: the window
  // takes the keyboard while expanded and gives it back to the window that had it. Text editing
  // also ends on a collapse and when listening starts.
  void beginTextEditing();
  void endTextEditing();

  static PanelAutoExpansion autoExpansion(const KestrinRunStatus& status, bool isAssistantTurnActive);

  KestrinToolbarExpansionState& expansionState() { return *expansionState_; }
  // Null before show().
  KestrinIslandWindow* window() const { return window_; }
  KestrinToolbarView* view() const { return view_; }
  // Whether the collapsed window shows the tray strip and its tab takes clicks.
  bool trayVisible() const { return trayVisible_; }

 private:
  void makeWindow();
  void placeWindow();
  void onRunStatus(const KestrinRunStatus& status);
  void onApprovalTitle();
  void scheduleShrink();

  KestrinCompanionModel& companion_;
  KestrinScreenProviding& screens_;
  ClockHandle clock_;
  KestrinAnalyticsCapturing* analytics_;
  std::unique_ptr<KestrinToolbarExpansionState> expansionState_;
  std::unique_ptr<KestrinAnimationDriver> animations_;
  PanelAutoExpansionTracker autoExpansionTracker_;
  KestrinIslandWindow* window_ = nullptr;  // owns the view; deleted with the controller
  QPointer<KestrinToolbarView> view_;
  bool trayVisible_ = false;
  std::optional<Clock::TimerId> pendingShrink_;
};

}  // namespace kestrin
