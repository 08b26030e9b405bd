#pragma once
// A user entry: the steer mark, the text or its editor, and the edit button, on a rounded bubble.
// The conversation area keeps one per entry id and brings it up to date in place (update).

#include <QWidget>

#include "core/stores/ConversationEntry.h"
#include "ui/style/KestrinWrappedLabel.h"

class QHBoxLayout;
class QLabel;

namespace kestrin {

class ConversationEditButton;
class KestrinGrowingTextEdit;
class KestrinToolbarView;

class ConversationUserBubble final : public QWidget {
 public:
  explicit ConversationUserBubble(QWidget* parent);

  QLabel* body() const { return editor_ ? nullptr : body_; }
  KestrinGrowingTextEdit* editor() const { return editor_; }
  ConversationEditButton* editButton() const { return edit_; }
  bool showsSteerMark() const { return !steer_->isHidden(); }

  // Shows the entry as it stands; `editingText` is the editor's text while editing.
  void update(const ConversationEntry& entry, bool editable, bool editing, const QString& editingText,
              KestrinToolbarView& view);


 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QHBoxLayout* layout_ = nullptr;
  QLabel* steer_ = nullptr;
  KestrinWrappedLabel* body_ = nullptr;
  KestrinGrowingTextEdit* editor_ = nullptr;
  ConversationEditButton* edit_ = nullptr;
  ConversationEntry entry_;
};

}  // namespace kestrin
