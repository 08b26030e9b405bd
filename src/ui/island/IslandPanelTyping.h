#pragma once
// What the panel's text fields hold and which has the keyboard: the composer's unsent text and
// the edit of the latest user entry. It outlives the panel's widgets and every collapse.

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "core/stores/ConversationEntry.h"

namespace kestrin {

class KestrinCompanionModel;

// The text field that has the keyboard: the editor of a user entry, or the composer.
struct PanelField {
  enum class Kind { editor, composer };
  Kind kind = Kind::composer;
  QUuid entryID;
  static PanelField editor(const QUuid& id) { return {Kind::editor, id}; }
  static PanelField composer() { return {Kind::composer, {}}; }
  bool operator==(const PanelField& other) const {
    return kind == other.kind && (kind != Kind::editor || entryID == other.entryID);
  }
};

class IslandPanelTyping final : public QObject {
  Q_OBJECT
 public:
  // `beginTextEditing` and `endTextEditing` lend the keyboard to the island and hand it back.
  IslandPanelTyping(KestrinCompanionModel& companion, std::function<void()> beginTextEditing,
                    std::function<void()> endTextEditing, QObject* parent = nullptr);

  void releaseTextEditing();
  std::optional<PanelField> focusedField() const { return focusedField_; }
  void setFocusedField(std::optional<PanelField> field);
  std::optional<QUuid> editingEntryID() const { return editingEntryID_; }
  void setEditingEntry(std::optional<QUuid> id, const QString& text);
  const QString& editingText() const { return editingText_; }
  void setEditingText(const QString& text);
  const QString& composerText() const { return composerText_; }
  void setComposerText(const QString& text);

  void beginEdit(const ConversationEntry& entry, const QString& body);
  void submitEdit();
  void cancelEdit();
  void focusComposer();
  void submitComposer();
  void dismissComposer();

 signals:
  // The focused field, the entry being edited or a text changed.
  void changed();

 private:
  // An edit ends when its entry is no longer the editable one, and when a turn starts.
  void onConversationChanged();
  void onTurnActiveChanged();

  KestrinCompanionModel& companion_;
  std::function<void()> beginTextEditing_;
  std::function<void()> endTextEditing_;
  QString composerText_;
  std::optional<QUuid> editingEntryID_;
  QString editingText_;
  std::optional<PanelField> focusedField_;
  bool lastTurnActive_ = false;
  std::optional<QUuid> lastEditableEntry_;
};

}  // namespace kestrin
