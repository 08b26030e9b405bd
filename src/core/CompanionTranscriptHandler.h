#pragma once
// Where every final transcript and every typed or edited message enters the coordinator: while an
// agent turn is live and connected the text steers it, otherwise it becomes a new routed request.
// Also the Stop and New Chat buttons, which end the current request or the whole conversation.
// Part of the coordinator: it reads and writes the coordinator's request bookkeeping directly.

#include <QPointer>
#include <QString>
#include <cstdint>

#include "support/ClockHandle.h"
#include "support/Task.h"

namespace kestrin {

class CompanionManager;

class CompanionTranscriptHandler {
 public:
  explicit CompanionTranscriptHandler(CompanionManager& manager) : m_(manager) {}
  CompanionTranscriptHandler(const CompanionTranscriptHandler&) = delete;
  CompanionTranscriptHandler& operator=(const CompanionTranscriptHandler&) = delete;

  // The recorder's final transcript of a command hold.
  void receiveFinalTranscript(const QString& text);
  void submitTypedMessage(const QString& text);
  void resubmitEditedUserEntry(const QString& text);
  void stopCurrentRun();
  void startNewChatSession();

  // Steers while a turn is live and connected; else a new request.
  void handleFinalTranscriptLocally(const QString& text, bool appendUserEntry);
  void routeFinalTranscriptAsNewTurn(const QString& text, bool appendUserEntry);
  // The agent rejected the steer with this id: its text becomes a new request.
  void handleSteerFailed(std::int64_t requestID);

 private:
  // Looks for a live transport up to 20 times, 5 ms apart, and terminates the first one seen.
  static Task<void> terminateLiveTransportWhenReady(QPointer<CompanionManager> self, ClockHandle clock);
  // Drops the agent's connection (the next request starts a new thread), then ends the request
  // with "Stopped.".
  static Task<void> stopByInvalidating(QPointer<CompanionManager> self);
  // New Chat's drop of the connection.
  static Task<void> invalidateWhenReady(QPointer<CompanionManager> self);

  CompanionManager& m_;
};

}  // namespace kestrin
