#pragma once
// What the island's views and controller read of the companion, and the few operations they call
// on it. The coordinator stands behind it in the app (CompanionManagerCompanionModel); tests drive
// the views with a fake. Main thread only.

#include <QObject>
#include <QString>
#include <QUuid>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/stores/ConversationEntry.h"
#include "core/requests/KestrinRunStatus.h"

namespace kestrin {

class KestrinCompanionModel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~KestrinCompanionModel() override = default;

  virtual KestrinRunStatus runStatus() const = 0;
  // The title of the approval the agent waits for; nothing while none is pending.
  virtual std::optional<QString> pendingApprovalTitle() const = 0;
  // What the pending approval asks in full (the command it would run); it changes only together
  // with the title. Nothing while none is pending or when the companion does not know it.
  virtual std::optional<QString> pendingApprovalDetail() const { return std::nullopt; }
  // The microphone level, 0...1.
  virtual double currentAudioPowerLevel() const = 0;
  // A response task runs or an approval is pending.
  virtual bool isAssistantTurnActive() const = 0;
  // The id of the running response task, nothing between turns.
  virtual std::optional<QUuid> currentTurnToken() const = 0;
  // The id of the latest user entry of the conversation, nothing for an empty one.
  virtual std::optional<QUuid> editableUserEntryID() const = 0;

  // The conversation's entries, oldest first (conversationChanged tells of every change: an
  // appended entry, streamed text, a cleared log).
  virtual const std::vector<ConversationEntry>& conversationLog() const = 0;
  // A response task runs or an approval is pending: the composer offers Stop.
  virtual bool canStopCurrentRun() const = 0;
  virtual bool allPermissionsGranted() const = 0;
  // "Microphone", "Accessibility", "Screen Recording", "Screen Content": the ones not granted.
  virtual QStringList missingPermissionNames() const = 0;

  virtual void acceptPendingApproval() = 0;
  virtual void cancelPendingApproval() = 0;
  virtual void startNewChatSession() = 0;
  // A typed request or steering text, as typed (the coordinator trims it and ignores a blank one).
  virtual void submitTypedMessage(const QString& text) = 0;
  // The edited text of the latest user entry, as typed.
  virtual void resubmitEditedUserEntry(const QString& text) = 0;
  virtual void stopCurrentRun() = 0;

 signals:
  // Every published status, repeats included.
  void runStatusChanged();
  // Only when the title changes.
  void pendingApprovalTitleChanged();
  void currentAudioPowerLevelChanged();
  void assistantTurnActiveChanged();
  void conversationChanged();
  void permissionsChanged();
};

}  // namespace kestrin
