/*
 * Shows one user entry as a rounded bubble holding a row of the steer mark, the selectable body
 * text and, when asked for, an editor and an edit button. update is called with the entry's
 * current state and creates or deletes the editor and the button to match. Their signals go to the
 * toolbar view, which holds the edit state. Actions from keys and clicks go through
 * deferredAction, so the view acts after the current event. The entry from the last update is kept
 * so that the edit button starts an edit of it.
 */
#include "ui/island/ConversationUserBubble.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/island/ConversationEditButton.h"
#include "ui/island/ConversationLabels.h"
#include "ui/island/KestrinConversationArea.h"
#include "ui/island/KestrinGrowingTextEdit.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/style/KestrinAppearance.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinText.h"
#include "ui/style/KestrinWrappedLabel.h"

namespace kestrin {

ConversationUserBubble::ConversationUserBubble(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(14, 11, 14, 11);
  layout_->setSpacing(8);
  layout_->setAlignment(Qt::AlignTop);
  steer_ = conversationSymbolLabel(QStringLiteral("arrow.turn.down.right"), DS::Colors::textTertiary(), 12, this);
  // The mark's top lines up with the first line of the text beside it.
  auto* steerBox = new QVBoxLayout();
  // The stretch below keeps the mark at the top of the row however many lines the text wraps to.
  steerBox->setContentsMargins(0, 5, 0, 0);
  steerBox->addWidget(steer_);
  steerBox->addStretch(1);
  layout_->addLayout(steerBox);
  body_ = conversationTextLabel({}, 15, KestrinFontWeight::regular, DS::Colors::textPrimary(), this);
  body_->setSelectable(true);
  body_->setMinimumHeight(22);
  layout_->addWidget(body_, 1, Qt::AlignTop);
}

void ConversationUserBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 14, 14);
  p.fillPath(path, DS::Colors::islandUserBubble());
}

void ConversationUserBubble::update(const ConversationEntry& entry, bool editable, bool editing, const QString& editingText,
                                    KestrinToolbarView& view) {
  // userEntryBody splits the entry text into a steered flag, which shows or hides the mark, and
  // the body shown in the label.
  const UserEntryBody parts = userEntryBody(entry.text);
  steer_->setVisible(parts.steered);
  if (body_->text() != parts.body) setPlainLabelText(body_, parts.body);

  if (editing && !editor_) {
    // The editor grows from 1 to 6 lines and is inserted just before the hidden body, so the row
    // keeps the order mark, text, button.
    editor_ = new KestrinGrowingTextEdit(1, 6, this);
    editor_->setFont(kestrinFont(15));
    setTextColor(editor_, DS::Colors::textPrimary());
    editor_->setTextKeepingEnd(editingText);
    layout_->insertWidget(layout_->indexOf(body_), editor_, 1, Qt::AlignTop);
    body_->hide();
    // The editor is the context of each connection, so they end when it is deleted. Every
    // keystroke writes the text through to the view, and the view's text is what later updates
    // pass back as `editingText`.
    QObject::connect(editor_, &QPlainTextEdit::textChanged, editor_,
                     [e = editor_, v = &view] { v->setEditingText(e->toPlainText()); });
    QObject::connect(editor_, &KestrinGrowingTextEdit::submitted, editor_,
                     [v = &view] { deferredAction(v, [v] { v->submitEdit(); }); });
    QObject::connect(editor_, &KestrinGrowingTextEdit::exited, editor_,
                     [v = &view] { deferredAction(v, [v] { v->cancelEdit(); }); });
    editor_->show();
  } else if (editing && editor_->toPlainText() != editingText) {
    editor_->setTextKeepingEnd(editingText);
  } else if (!editing && editor_) {
    // The editor leaves the layout and is hidden at once, then deleted from the event loop;
    // clearing the pointer lets a later edit build a fresh one.
    layout_->removeWidget(editor_);
    editor_->hide();
    editor_->deleteLater();
    editor_ = nullptr;
    body_->show();
  }

  if (editable && !edit_) {
    edit_ = new ConversationEditButton(this);
    layout_->addWidget(edit_, 0, Qt::AlignTop);
    // The handler reads `entry_` at click time, so it acts on the entry of the latest update. The
    // deferred call copies what it needs and does not capture the bubble.
    QObject::connect(edit_, &QAbstractButton::clicked, edit_, [this, v = &view] {
      const bool wasEditing = edit_->editing();
      const ConversationEntry entry = entry_;
      const QString body = userEntryBody(entry.text).body;
      deferredAction(v, [v, wasEditing, entry, body] {
        if (wasEditing) {
          v->cancelEdit();
        } else {
          v->beginEdit(entry, body);
        }
      });
    });
    edit_->show();
  } else if (!editable && edit_) {
    layout_->removeWidget(edit_);
    edit_->hide();
    edit_->deleteLater();
    edit_ = nullptr;
  }
  // The button's state follows `editing` on every update, including the one that created it.
  if (edit_) edit_->setEditing(editing);
  // Stored last, for the edit button's click handler to read.
  entry_ = entry;
}

}  // namespace kestrin
