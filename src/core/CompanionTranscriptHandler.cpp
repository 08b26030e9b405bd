/*
 * Decides what a final transcript or typed message does. If a turn is live, with a transport and
 * an executor, the text is sent as a steer into that turn; otherwise it is routed as a new
 * request. The steer and interrupt sends are posted to the main thread with the thread and turn
 * ids copied in advance. A QPointer guards every deferred step against a destroyed manager. Steer
 * ids are mapped to their text in outstandingSteerTranscripts_, so that a failure reported now or
 * later can reroute the text as a new turn. Stop and New Chat fall back to invalidating or
 * terminating the agent's connection.
 */
#include "core/CompanionTranscriptHandler.h"

#include <QPointer>
#include <exception>

#include "agent_client/CodexAppServerExecutor.h"
#include "core/CompanionManager.h"
#include "core/KestrinCommandRouter.h"
#include "support/ConsoleLine.h"
#include "support/MainThread.h"
#include "support/Sleep.h"
#include "support/Spawn.h"
#include "support/Text.h"
#include "voice/SpeechOutputing.h"

namespace kestrin {

namespace {

using Transport = CodexAppServerSessionStore::Transport;

}  // namespace

// Looks for a live transport up to 20 times, 5 ms apart, and terminates the first one seen.
Task<void> CompanionTranscriptHandler::terminateLiveTransportWhenReady(QPointer<CompanionManager> self, ClockHandle clock) {
  // Returns quietly when the manager disappears, when a termination succeeds, or after the last
  // look, which is about 100 ms in all.
  for (int look = 0; look < 20; ++look) {
    if (!self) co_return;
    if (self->terminateLiveTransportIfKnown()) co_return;
    // A default-constructed stop_token has no stop state, so these waits cannot be cancelled.
    std::stop_token never;
    co_await sleepFor(clock, std::chrono::milliseconds(5), std::move(never));
  }
}

// Drops the agent's connection (the next request starts a new thread), then ends the request
// with "Stopped.".
Task<void> CompanionTranscriptHandler::stopByInvalidating(QPointer<CompanionManager> self) {
  if (!self) co_return;
  // Termination is tried only when invalidation reports that it did nothing.
  if (!self->invalidateLiveCodexAppServerSession()) {
    ClockHandle clock = self->clockHandle();
    co_await terminateLiveTransportWhenReady(self, std::move(clock));
  }
  // Checked again because the manager may have been destroyed during the wait.
  if (!self) co_return;
  self->finishStopByInvalidation();
}

// New Chat's drop of the connection, once a transport is known when there is no executor yet.
Task<void> CompanionTranscriptHandler::invalidateWhenReady(QPointer<CompanionManager> self) {
  if (!self) co_return;
  if (!self->invalidateLiveCodexAppServerSession()) {
    ClockHandle clock = self->clockHandle();
    co_await terminateLiveTransportWhenReady(self, std::move(clock));
  }
}

void CompanionTranscriptHandler::receiveFinalTranscript(const QString& text) {
  m_.setLastTranscript(text);
  ConsoleLine::print("🗣️ Companion received transcript: " + text.toStdString());
  handleFinalTranscriptLocally(text, true);
}

void CompanionTranscriptHandler::handleFinalTranscriptLocally(const QString& text, bool appendUserEntry) {
  std::shared_ptr<CodexAppServerExecutor> executor = m_.agent_.sharedExecutorIfMade();
  // Steering needs all three: an active turn, a known transport and an executor already made.
  // Missing any one starts a new routed request instead.
  if (!m_.activeTurn_ || !m_.liveTransport_ || !executor) {
    routeFinalTranscriptAsNewTurn(text, appendUserEntry);
    return;
  }
  // Everything the steer needs is taken now: the coordinator's fields may change before it runs.
  const std::string threadID = m_.activeTurn_->first;
  const std::string turnID = m_.activeTurn_->second;
  Transport transport = m_.liveTransport_;
  QPointer<CompanionManager> self(&m_);
  postToMain([self, executor, transport, threadID, turnID, text, appendUserEntry] {
    if (!self) return;
    CompanionManager& m = *self;
    // The text is stored under the id before sending, so handleSteerFailed can find it whichever
    // way the failure is reported.
    const std::int64_t id = executor->reserveSteerRequestID();
    m.outstandingSteerTranscripts_[id] = text;
    bool sent = true;
    try {
      executor->sendSteerRequest(id, threadID, turnID, text.toStdString(), transport);
    } catch (const std::exception&) {
      sent = false;
    }
    if (!sent) {
      // The executor has forgotten the id already.
      m.outstandingSteerTranscripts_.erase(id);
      m.capture(KestrinAnalyticsEvent::Plain::steerFailed);
      m.recordDebugEvent(QStringLiteral("Steer failed - starting a new turn"));
      m.transcripts_.routeFinalTranscriptAsNewTurn(text, appendUserEntry);
      return;
    }
    // The steer shows as a user entry prefixed "↪ ". The status returns to the approval prompt if
    // one is still pending, or to working otherwise.
    m.conversation_.append(ConversationEntry::Role::user, QStringLiteral("↪ ") + text);
    m.recordHistory(QStringLiteral("user"), text);
    m.capture(KestrinAnalyticsEvent::Plain::steerSent);
    m.capture(KestrinAnalyticsEvent::DictationCompleted{KestrinAnalyticsEvent::characterCount(text), true});
    m.conversation_.closeAssistantEntry();
    m.recordDebugEvent(QStringLiteral("Steered: ") + CompanionDebugLog::conciseLine(text));
    if (m.approvals_.isPending()) {
      m.runStatus_.showApprovalAgain(m.approvals_.pendingTitle().value_or(QStringLiteral("Approval")));
    } else {
      m.runStatus_.showWorkingAgain();
    }
  });
}

// The current response is cancelled and any pending approval is answered with cancel before the
// new request starts, so the two never overlap.
void CompanionTranscriptHandler::routeFinalTranscriptAsNewTurn(const QString& text, bool appendUserEntry) {
  m_.currentResponseTask_.cancel();
  m_.resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel);
  m_.setLastTranscript(text);
  if (appendUserEntry) {
    m_.conversation_.append(ConversationEntry::Role::user, text);
    m_.recordHistory(QStringLiteral("user"), text);
  }
  m_.conversation_.closeAssistantEntry();
  m_.capture(KestrinAnalyticsEvent::DictationCompleted{KestrinAnalyticsEvent::characterCount(text), false});
  m_.recordDebugEvent(QStringLiteral("Transcript: ") + CompanionDebugLog::conciseLine(text));
  const KestrinCommandAction action = KestrinCommandRouter::route(text);
  m_.recordDebugEvent(QStringLiteral("Route: ") + action.debugLabel());
  m_.startRoutedRequest(action);
}

void CompanionTranscriptHandler::handleSteerFailed(std::int64_t requestID) {
  // Unknown ids are ignored. The entry is erased before rerouting, so a repeated failure report
  // for the same id does nothing.
  const auto stored = m_.outstandingSteerTranscripts_.find(requestID);
  if (stored == m_.outstandingSteerTranscripts_.end()) return;
  const QString text = stored->second;
  m_.outstandingSteerTranscripts_.erase(stored);
  m_.capture(KestrinAnalyticsEvent::Plain::steerFailed);
  m_.recordDebugEvent(QStringLiteral("Steer failed - starting a new turn"));
  // Its "↪ " entry and its history line exist already.
  routeFinalTranscriptAsNewTurn(text, false);
}

void CompanionTranscriptHandler::submitTypedMessage(const QString& text) {
  // Whitespace-only input is dropped with no analytics event. The false flag marks the message as
  // typed, not edited.
  const QString trimmed = text::trimmed(text);
  if (trimmed.isEmpty()) return;
  m_.capture(KestrinAnalyticsEvent::TypedMessageSent{KestrinAnalyticsEvent::characterCount(trimmed), false});
  handleFinalTranscriptLocally(trimmed, true);
}

void CompanionTranscriptHandler::resubmitEditedUserEntry(const QString& text) {
  const QString trimmed = text::trimmed(text);
  if (trimmed.isEmpty()) return;
  m_.capture(KestrinAnalyticsEvent::TypedMessageSent{KestrinAnalyticsEvent::characterCount(trimmed), true});
  bool appendUserEntry = true;
  // The latest user entry is edited in place only when no turn is active and that entry has no
  // answer. In that case history is recorded here and no second entry is appended.
  if (!m_.activeTurn_ && m_.conversation_.replaceLatestUserEntryTextIfUnanswered(trimmed)) {
    m_.recordHistory(QStringLiteral("user"), trimmed);
    appendUserEntry = false;
  }
  handleFinalTranscriptLocally(trimmed, appendUserEntry);
}

void CompanionTranscriptHandler::stopCurrentRun() {
  // Speech stops even when there is no run to stop.
  if (m_.c_.speechOutput) m_.c_.speechOutput->stopSpeaking();
  if (!m_.currentResponseTask_.valid() && !m_.approvals_.isPending()) return;
  m_.capture(KestrinAnalyticsEvent::Plain::runStopped);
  QPointer<CompanionManager> self(&m_);
  std::shared_ptr<CodexAppServerExecutor> executor = m_.agent_.sharedExecutorIfMade();
  // With a live turn, an interrupt request is sent and the turn ends normally. Without one, or if
  // the send throws, the connection is dropped through stopByInvalidating.
  if (m_.activeTurn_ && m_.liveTransport_ && executor) {
    const std::string threadID = m_.activeTurn_->first;
    const std::string turnID = m_.activeTurn_->second;
    Transport transport = m_.liveTransport_;
    postToMain([self, executor, transport, threadID, turnID] {
      if (!self) return;
      bool sent = true;
      try {
        executor->sendInterruptRequest(executor->reserveRequestID(), threadID, turnID, transport);
      } catch (const std::exception&) {
        sent = false;
      }
      if (sent) {
        // The turn ends when the agent reports it; its result finishes the run as usual.
        self->cancelPendingCodexAppServerApprovalForStop();
      } else {
        spawn(stopByInvalidating(self));
      }
    });
    return;
  }
  spawn(stopByInvalidating(self));
}

void CompanionTranscriptHandler::startNewChatSession() {
  // The task is cancelled and cleared and the approval is answered before the bookkeeping and
  // conversation are wiped, so no late result lands in the new chat. The connection drop is
  // spawned last.
  m_.currentResponseTask_.cancel();
  m_.currentResponseTask_ = {};
  m_.resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel);
  m_.clearTurnBookkeeping();
  m_.conversation_.removeAll();
  m_.setStreamText(QString());
  m_.updateLatestResultSummary(std::nullopt);
  m_.runStatus_.resetToIdle();
  m_.capture(KestrinAnalyticsEvent::Plain::newChatStarted);
  m_.recordDebugEvent(QStringLiteral("New chat started"));
  m_.noteAssistantTurnActivity();
  spawn(invalidateWhenReady(QPointer<CompanionManager>(&m_)));
}

}  // namespace kestrin
