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
  double currentAudioPowerLevel() const override;
  bool isAssistantTurnActive() const override;
  std::optional<QUuid> currentTurnToken() const override;
  std::optional<QUuid> editableUserEntryID() const override;

  void acceptPendingApproval() override;
  void cancelPendingApproval() override;
  void startNewChatSession() override;

 private:
  CompanionManager& manager_;
  std::optional<QString> lastTitle_;
};

}  // namespace kestrin
