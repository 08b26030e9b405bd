#pragma once
// A companion for the island's views: the test sets its state and it signals as the coordinator
// does; the operations are counted (and accept and cancel clear the approval, as they would).

#include <QStringList>
#include <QUuid>
#include <functional>
#include <vector>

#include "ui/KestrinCompanionModel.h"

namespace kestrin::test {

class FakeCompanionModel final : public KestrinCompanionModel {
 public:
  KestrinRunStatus runStatus() const override { return status_; }
  std::optional<QString> pendingApprovalTitle() const override { return title_; }
  std::optional<QString> pendingApprovalDetail() const override { return title_ ? detail_ : std::nullopt; }
  double currentAudioPowerLevel() const override { return level_; }
  bool isAssistantTurnActive() const override { return turnActive_; }
  std::optional<QUuid> currentTurnToken() const override { return turnToken_; }
  std::optional<QUuid> editableUserEntryID() const override { return editableEntry_; }
  const std::vector<ConversationEntry>& conversationLog() const override { return log_; }
  bool canStopCurrentRun() const override { return turnActive_; }
  bool allPermissionsGranted() const override { return missing_.isEmpty(); }
  QStringList missingPermissionNames() const override { return missing_; }

  void acceptPendingApproval() override {
    ++accepts;
    if (onOperation) onOperation();
    setPendingApprovalTitle(std::nullopt);
  }
  void cancelPendingApproval() override {
    ++cancels;
    if (onOperation) onOperation();
    setPendingApprovalTitle(std::nullopt);
  }
  void startNewChatSession() override {
    ++newChats;
    if (onOperation) onOperation();
  }
  void submitTypedMessage(const QString& text) override {
    submitted << text;
    if (onOperation) onOperation();
  }
  void resubmitEditedUserEntry(const QString& text) override {
    resubmitted << text;
    if (onOperation) onOperation();
  }
  void stopCurrentRun() override {
    ++stops;
    if (onOperation) onOperation();
  }

  // The conversation as given; the latest user entry becomes the editable one.
  void setConversation(std::vector<ConversationEntry> entries) {
    log_ = std::move(entries);
    editableEntry_.reset();
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if (it->role == ConversationEntry::Role::user) {
        editableEntry_ = it->id;
        break;
      }
    }
    emit conversationChanged();
  }
  // Appends an entry with a fresh id and returns that id.
  QUuid append(ConversationEntry::Role role, const QString& text) {
    std::vector<ConversationEntry> entries = log_;
    entries.push_back({QUuid::createUuid(), role, text});
    setConversation(std::move(entries));
    return log_.back().id;
  }
  // Streamed text on the last entry.
  void appendToLast(const QString& delta) {
    log_.back().text += delta;
    emit conversationChanged();
  }
  void setMissingPermissions(QStringList names) {
    missing_ = std::move(names);
    emit permissionsChanged();
  }

  void setRunStatus(const KestrinRunStatus& status) {
    status_ = status;
    emit runStatusChanged();
  }
  void setPendingApprovalTitle(std::optional<QString> title, std::optional<QString> detail = std::nullopt) {
    if (title == title_ && detail == detail_) return;
    title_ = std::move(title);
    detail_ = std::move(detail);
    emit pendingApprovalTitleChanged();
  }
  void setAudioLevel(double level) {
    level_ = level;
    emit currentAudioPowerLevelChanged();
  }
  // A turn with a fresh token, or none.
  void setTurn(std::optional<QUuid> token) {
    turnToken_ = token;
    turnActive_ = token.has_value();
    emit assistantTurnActiveChanged();
  }
  void setEditableUserEntryID(std::optional<QUuid> id) {
    editableEntry_ = id;
    emit conversationChanged();
  }

  int accepts = 0;
  int cancels = 0;
  int newChats = 0;
  int stops = 0;
  QStringList submitted;
  QStringList resubmitted;
  // Runs inside each operation (a test records where it was called from).
  std::function<void()> onOperation;

 private:
  KestrinRunStatus status_;
  std::optional<QString> title_;
  std::optional<QString> detail_;
  double level_ = 0;
  bool turnActive_ = false;
  std::optional<QUuid> turnToken_;
  std::optional<QUuid> editableEntry_;
  std::vector<ConversationEntry> log_;
  QStringList missing_;
};

}  // namespace kestrin::test
