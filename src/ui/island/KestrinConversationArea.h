#pragma once
// The panel's middle section: the latest exchange of the conversation (the latest user entry and
// what came after it), kept scrolled to the newest text while an answer streams in; the editor of
// the latest user entry; and, while the conversation is empty, a short guidance with a notice of
// missing permissions. Rows are kept by entry id, so streamed text changes one label and nothing
// else is rebuilt. Every text is shown as the characters it holds, never as markup. It reads the
// companion and the toolbar view's editing state, and acts through the view and the actions it
// is given, after the click or key that asked for it (deferredAction).

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/stores/ConversationEntry.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/style/KestrinAnimation.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrin {

class KestrinCompanionModel;
class KestrinGrowingTextEdit;
class ConversationUserBubble;

// The mark that starts a user entry which steered a running turn.
inline const QString kSteerPrefix = QStringLiteral("\u21aa ");

// A user entry's text as shown: without the steer mark, and whether it had one.
struct UserEntryBody {
  bool steered = false;
  QString body;
  bool operator==(const UserEntryBody&) const = default;
};
UserEntryBody userEntryBody(const QString& text);

// Whether the entry shows the edit button: it is the latest user entry and no turn is active.
bool isEntryEditable(const QUuid& entryID, const std::optional<QUuid>& editableUserEntryID, bool isAssistantTurnActive);

// "Kestrin needs permissions before it can listen: " and the missing names, comma-separated.
QString permissionNoticeText(const QStringList& missingPermissionNames);

class KestrinConversationArea final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowSpacing = 12;
  static constexpr int kBottomPadding = 8;
  static constexpr double kScrollSeconds = 0.18;

  KestrinConversationArea(KestrinCompanionModel& companion, KestrinToolbarView& view,
                          KestrinAnimationDriver& animations, KestrinToolbarActions actions, QWidget* parent = nullptr);
  ~KestrinConversationArea() override;

  // --- for tests and screenshots
  bool showsEmptyState() const;
  QWidget* emptyState() const { return emptyState_; }
  QWidget* guidance() const { return guidance_; }
  // Null while every permission is granted.
  QWidget* permissionNotice() const;
  QLabel* permissionNoticeLabel() const { return noticeLabel_; }
  QPushButton* openSettingsButton() const { return openSettings_; }
  // The rows shown, top to bottom, and their entries' ids.
  std::vector<QWidget*> rows() const;
  std::vector<QUuid> rowIDs() const { return order_; }
  QWidget* row(const QUuid& id) const;
  // The label with the row's text: the body of a user entry (null while its editor is open), the
  // last line of an answer.
  QLabel* rowLabel(const QUuid& id) const;
  // The text the row shows (a user entry's without its steer mark).
  QString rowText(const QUuid& id) const;
  // Whether the row is a user bubble with the steer mark.
  bool rowShowsSteerMark(const QUuid& id) const;
  // Null where the row shows none.
  QAbstractButton* editButton(const QUuid& id) const;
  // The open editor, or null.
  KestrinGrowingTextEdit* editor() const;
  // The visible part of the conversation and where the last row ends, in this widget's coordinates.
  QRect viewportRect() const;
  int lastRowBottom() const;
  double scrollOffset() const { return offset_.value(); }
  // Back to where the first display stands: the top, without a scroll.
  void scrollToTop();
  double maximumScrollOffset() const;
  bool isScrolling() const { return offset_.isAnimating(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void onConversationChanged();
  void sync();
  void syncRows();
  void syncEmptyState();
  void fitEmptyState();
  void syncFocus();
  void layoutContent();
  void scrollToBottom();
  // The offset that puts the end of the last row at the bottom of the view.
  double endOffset() const;
  void setOffset(double offset);

  KestrinCompanionModel& companion_;
  KestrinToolbarView& view_;
  KestrinToolbarActions actions_;
  QWidget* emptyState_ = nullptr;
  QWidget* guidance_ = nullptr;
  QWidget* guidanceSymbol_ = nullptr;
  QWidget* guidanceSteer_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* noticeLabel_ = nullptr;
  QPushButton* openSettings_ = nullptr;
  QWidget* viewport_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QHash<QUuid, QWidget*> rows_;
  std::vector<QUuid> order_;
  // The conversation as last seen, to tell a real change from a repeated signal.
  std::vector<ConversationEntry> lastLog_;
  KestrinAnimatedValue offset_;
};

}  // namespace kestrin
