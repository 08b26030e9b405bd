#pragma once
// A companion for the island's views: the test sets its state and it signals as the coordinator
// does; the operations are counted (and accept and cancel clear the approval, as they would).

#include <QUuid>
#include <functional>

#include "ui/KestrinCompanionModel.h"

namespace kestrin::test {

class FakeCompanionModel final : public KestrinCompanionModel {
 public:
  KestrinRunStatus runStatus() const override { return status_; }
  std::optional<QString> pendingApprovalTitle() const override { return title_; }
  double currentAudioPowerLevel() const override { return level_; }
  bool isAssistantTurnActive() const override { return turnActive_; }
  std::optional<QUuid> currentTurnToken() const override { return turnToken_; }
  std::optional<QUuid> editableUserEntryID() const override { return editableEntry_; }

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

  void setRunStatus(const KestrinRunStatus& status) {
    status_ = status;
    emit runStatusChanged();
  }
  void setPendingApprovalTitle(std::optional<QString> title) {
    if (title == title_) return;
    title_ = std::move(title);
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
  // Runs inside each operation (a test records where it was called from).
  std::function<void()> onOperation;

 private:
  KestrinRunStatus status_;
  std::optional<QString> title_;
  double level_ = 0;
  bool turnActive_ = false;
  std::optional<QUuid> turnToken_;
  std::optional<QUuid> editableEntry_;
};

}  // namespace kestrin::test
