/*
 * Adapts a CompanionManager to KestrinCompanionModel. Each getter reads the manager at the moment
 * it is called and each operation is forwarded to it, so the only state the model keeps is the
 * last approval title. The constructor relays each change signal of the manager as the model's own
 * signal of the same name. pendingApprovalTitleChanged alone is filtered against lastTitle_, so
 * that repeats are not passed on. Each connection has this model as its context, so it ends when
 * the model is destroyed.
 */
#include "ui/CompanionManagerCompanionModel.h"

#include "core/coordinator/CompanionManager.h"

namespace kestrin {

// lastTitle_ starts from the current title, so a first announcement that repeats it is dropped.
CompanionManagerCompanionModel::CompanionManagerCompanionModel(CompanionManager& manager, QObject* parent)
    : KestrinCompanionModel(parent), manager_(manager), lastTitle_(manager.pendingApprovalTitle()) {
  // Run status and the signals that follow are relayed on every emission, repeats included.
  connect(&manager_, &CompanionManager::runStatusChanged, this, [this] { emit runStatusChanged(); });
  // The coordinator may announce the same title twice; the views hear of real changes only.
  connect(&manager_, &CompanionManager::pendingApprovalTitleChanged, this, [this] {
    // The optionals are compared by value: "Run ls" announced twice emits once, and going from a
    // title to none, or from none to a title, emits.
    if (manager_.pendingApprovalTitle() == lastTitle_) return;
    lastTitle_ = manager_.pendingApprovalTitle();
    emit pendingApprovalTitleChanged();
  });
  connect(&manager_, &CompanionManager::currentAudioPowerLevelChanged, this,
          [this] { emit currentAudioPowerLevelChanged(); });
  connect(&manager_, &CompanionManager::assistantTurnActiveChanged, this, [this] { emit assistantTurnActiveChanged(); });
  connect(&manager_, &CompanionManager::conversationChanged, this, [this] { emit conversationChanged(); });
  connect(&manager_, &CompanionManager::permissionsChanged, this, [this] { emit permissionsChanged(); });
}

KestrinRunStatus CompanionManagerCompanionModel::runStatus() const { return manager_.runStatus(); }
std::optional<QString> CompanionManagerCompanionModel::pendingApprovalTitle() const {
  return manager_.pendingApprovalTitle();
}
std::optional<QString> CompanionManagerCompanionModel::pendingApprovalDetail() const {
  return manager_.pendingApprovalDetail();
}
double CompanionManagerCompanionModel::currentAudioPowerLevel() const { return manager_.currentAudioPowerLevel(); }
bool CompanionManagerCompanionModel::isAssistantTurnActive() const { return manager_.isAssistantTurnActive(); }
std::optional<QUuid> CompanionManagerCompanionModel::currentTurnToken() const { return manager_.currentTurnToken(); }
std::optional<QUuid> CompanionManagerCompanionModel::editableUserEntryID() const {
  return manager_.editableUserEntryID();
}
// The entries are those of the manager's conversation; the model builds no list of its own.
const std::vector<ConversationEntry>& CompanionManagerCompanionModel::conversationLog() const {
  return manager_.conversation().entries();
}
bool CompanionManagerCompanionModel::canStopCurrentRun() const { return manager_.canStopCurrentRun(); }
bool CompanionManagerCompanionModel::allPermissionsGranted() const { return manager_.allPermissionsGranted(); }
QStringList CompanionManagerCompanionModel::missingPermissionNames() const {
  return manager_.missingPermissionNames();
}
void CompanionManagerCompanionModel::submitTypedMessage(const QString& text) { manager_.submitTypedMessage(text); }
void CompanionManagerCompanionModel::resubmitEditedUserEntry(const QString& text) {
  manager_.resubmitEditedUserEntry(text);
}
void CompanionManagerCompanionModel::stopCurrentRun() { manager_.stopCurrentRun(); }
void CompanionManagerCompanionModel::acceptPendingApproval() { manager_.acceptPendingApproval(); }
void CompanionManagerCompanionModel::cancelPendingApproval() { manager_.cancelPendingApproval(); }
void CompanionManagerCompanionModel::startNewChatSession() { manager_.startNewChatSession(); }

}  // namespace kestrin
