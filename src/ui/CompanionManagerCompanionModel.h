#pragma once
// The island's view of the coordinator: its published state, passed on as it changes, and the
// approval and chat operations.

#include "ui/KestrinCompanionModel.h"

namespace kestrin {

class CompanionManager;

class CompanionManagerCompanionModel final : public KestrinCompanionModel {
  Q_OBJECT
 public:
  // The manager must outlive the model.
  explicit CompanionManagerCompanionModel(CompanionManager& manager, QObject* parent = nullptr);

  KestrinRunStatus runStatus() const override;
  std::optional<QString> pendingApprovalTitle() const override;
  std::optional<QString> pendingApprovalDetail() const override;
  double currentAudioPowerLevel() const override;
  bool isAssistantTurnActive() const override;
  std::optional<QUuid> currentTurnToken() const override;
  std::optional<QUuid> editableUserEntryID() const override;
  const std::vector<ConversationEntry>& conversationLog() const override;
  bool canStopCurrentRun() const override;
  bool allPermissionsGranted() const override;
  QStringList missingPermissionNames() const override;

  void acceptPendingApproval() override;
  void cancelPendingApproval() override;
  void startNewChatSession() override;
  void submitTypedMessage(const QString& text) override;
  void resubmitEditedUserEntry(const QString& text) override;
  void stopCurrentRun() override;

 private:
  CompanionManager& manager_;
  std::optional<QString> lastTitle_;
};

}  // namespace kestrin
