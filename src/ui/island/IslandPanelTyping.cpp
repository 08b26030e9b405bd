/*
 * Holds the panel's typing state: the focused field, the entry being edited with its text, and the
 * composer's text, and emits changed after each change. Starting an edit or focusing the composer
 * calls beginTextEditing first; ending, submitting or dismissing calls endTextEditing after the
 * emit. Submissions clear the state before the text goes to the companion. It watches the
 * companion and drops an edit when its entry stops being the editable one or a turn starts.
 */
#include "ui/island/IslandPanelTyping.h"

#include "ui/KestrinCompanionModel.h"

namespace kestrin {

IslandPanelTyping::IslandPanelTyping(KestrinCompanionModel& companion, std::function<void()> beginTextEditing,
                                     std::function<void()> endTextEditing, QObject* parent)
    : QObject(parent),
      companion_(companion),
      beginTextEditing_(std::move(beginTextEditing)),
      endTextEditing_(std::move(endTextEditing)),
      lastTurnActive_(companion.isAssistantTurnActive()),
      lastEditableEntry_(companion.editableUserEntryID()) {
  connect(&companion_, &KestrinCompanionModel::conversationChanged, this, &IslandPanelTyping::onConversationChanged);
  connect(&companion_, &KestrinCompanionModel::assistantTurnActiveChanged, this,
          &IslandPanelTyping::onTurnActiveChanged);
}

void IslandPanelTyping::releaseTextEditing() {
  focusedField_.reset();
  editingEntryID_.reset();
  editingText_.clear();
  emit changed();
  if (endTextEditing_) endTextEditing_();
}

void IslandPanelTyping::setFocusedField(std::optional<PanelField> field) {
  focusedField_ = std::move(field);
  emit changed();
}

void IslandPanelTyping::setEditingEntry(std::optional<QUuid> id, const QString& text) {
  editingEntryID_ = std::move(id);
  editingText_ = text;
  emit changed();
}

void IslandPanelTyping::setEditingText(const QString& text) {
  if (text == editingText_) return;
  editingText_ = text;
  emit changed();
}

void IslandPanelTyping::setComposerText(const QString& text) {
  if (text == composerText_) return;
  composerText_ = text;
  emit changed();
}

void IslandPanelTyping::beginEdit(const ConversationEntry& entry, const QString& body) {
  editingEntryID_ = entry.id;
  editingText_ = body;
  // The keyboard is taken before the field is set and changed is emitted.
  if (beginTextEditing_) beginTextEditing_();
  focusedField_ = PanelField::editor(entry.id);
  emit changed();
}

void IslandPanelTyping::submitEdit() {
  // The text is copied before clearing; the companion gets it only after the state is cleared,
  // listeners are told and the keyboard is handed back.
  const QString text = editingText_;
  editingEntryID_.reset();
  editingText_.clear();
  focusedField_.reset();
  emit changed();
  if (endTextEditing_) endTextEditing_();
  companion_.resubmitEditedUserEntry(text);
}

void IslandPanelTyping::cancelEdit() {
  editingEntryID_.reset();
  editingText_.clear();
  focusedField_.reset();
  emit changed();
  if (endTextEditing_) endTextEditing_();
}

void IslandPanelTyping::focusComposer() {
  if (beginTextEditing_) beginTextEditing_();
  focusedField_ = PanelField::composer();
  emit changed();
}

void IslandPanelTyping::submitComposer() {
  const QString text = composerText_;
  composerText_.clear();
  focusedField_.reset();
  emit changed();
  if (endTextEditing_) endTextEditing_();
  companion_.submitTypedMessage(text);
}

void IslandPanelTyping::dismissComposer() {
  focusedField_.reset();
  emit changed();
  if (endTextEditing_) endTextEditing_();
}

void IslandPanelTyping::onConversationChanged() {
  const std::optional<QUuid> now = companion_.editableUserEntryID();
  // Only a change in the editable entry counts. An edit is released when the editable entry
  // becomes another one, or none, while an edit of the entry that is still editable survives other
  // changes.
  const bool changed = now != lastEditableEntry_;
  lastEditableEntry_ = now;
  if (changed && editingEntryID_ && now != editingEntryID_) releaseTextEditing();
}

void IslandPanelTyping::onTurnActiveChanged() {
  const bool active = companion_.isAssistantTurnActive();
  // Only the step from inactive to active releases an edit; a turn that stays active or ends
  // leaves it alone.
  const bool becameActive = active && !lastTurnActive_;
  lastTurnActive_ = active;
  if (becameActive && editingEntryID_) releaseTextEditing();
}

}  // namespace kestrin
