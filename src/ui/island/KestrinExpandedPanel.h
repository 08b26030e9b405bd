#pragma once
// The panel that drops out of the island while it is expanded: a header with the face, the
// status and three buttons (new chat, settings, collapse); the conversation area; the pending
// approval with Accept and Decline while one waits; and the composer row. Built once, before the
// first expansion, and kept current from the companion's state while shown and while hidden
// between expansions. Every button acts after its click has been handled (deferredAction).

#include <QPointer>
#include <QWidget>

#include "support/ClockHandle.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/style/KestrinWrappedLabel.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kestrin {

class KestrinAnimationDriver;
class KestrinCompanionModel;
class KestrinComposer;
class KestrinConversationArea;
class KestrinFaceView;
class KestrinFaceCompanionModel;

// The status text in one line, shortened in the middle when it does not fit.
class MiddleElidedLabel final : public QWidget {
 public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr);
  // Shown as the characters it holds, never as markup.
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class KestrinExpandedPanel final : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kWidth = 460;
  static constexpr int kPadding = 16;
  static constexpr int kSpacing = 14;
  static constexpr int kBottomRadius = 17;
  // The composer row's height with one line (text of at least 20 plus 10 above and below).
  static constexpr int kComposerHeight = 40;

  // The conversation area and the composer keep their state in `view`, which outlives the panel;
  // `animations` moves the conversation's scrolling.
  KestrinExpandedPanel(KestrinCompanionModel& companion, ClockHandle clock, KestrinToolbarActions actions,
                       KestrinToolbarView& view, KestrinAnimationDriver& animations, QWidget* parent = nullptr);
  ~KestrinExpandedPanel() override;

  // Shown again after a collapse: as a panel built afresh would show, the conversation from the
  // top of the latest exchange and the composer's cursor at the end of its text.
  void reopen();

  KestrinFaceView* faceView() const { return face_; }
  MiddleElidedLabel* statusText() const { return status_; }
  QPushButton* newChatButton() const { return newChat_; }
  QToolButton* settingsButton() const { return settings_; }
  QToolButton* collapseButton() const { return collapse_; }
  // Where the conversation goes; it takes the height the other sections leave.
  KestrinConversationArea* conversationArea() const { return conversation_; }
  // Null while no approval is pending.
  QWidget* approvalBlock() const { return approval_; }
  KestrinWrappedLabel* approvalTitle() const { return approvalTitle_; }
  QPushButton* acceptButton() const { return accept_; }
  QPushButton* declineButton() const { return decline_; }
  KestrinComposer* composerArea() const { return composer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateStatus();
  void updateApproval();

  KestrinCompanionModel& companion_;
  KestrinToolbarActions actions_;
  QVBoxLayout* layout_ = nullptr;
  KestrinFaceCompanionModel* faceModel_ = nullptr;
  KestrinFaceView* face_ = nullptr;
  MiddleElidedLabel* status_ = nullptr;
  QPushButton* newChat_ = nullptr;
  QToolButton* settings_ = nullptr;
  QToolButton* collapse_ = nullptr;
  KestrinConversationArea* conversation_ = nullptr;
  QPointer<QWidget> approval_;
  KestrinWrappedLabel* approvalTitle_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* decline_ = nullptr;
  KestrinComposer* composer_ = nullptr;
};

}  // namespace kestrin
