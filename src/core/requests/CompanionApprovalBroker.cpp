/*
 * Keeps at most one pending approval, stored as a one-shot sender plus a key of kind, title and
 * detail. request either accepts at once a key already accepted this turn, or cancels any earlier
 * waiter, stores itself and suspends. answer and cancelForStop both take the entry out before
 * sending, so each waiter gets exactly one decision. Accepted keys pile up in acceptedThisTurn_
 * until forgetTurn clears them.
 */
#include "core/requests/CompanionApprovalBroker.h"

#include "support/KestrinLogging.h"
#include "support/Text.h"

namespace kestrin {

CompanionApprovalBroker::CompanionApprovalBroker(Hooks hooks) : hooks_(std::move(hooks)) {}

CompanionApprovalBroker::~CompanionApprovalBroker() { pending_.reset(); }

void CompanionApprovalBroker::debug(const QString& line) const {
  if (hooks_.debugLine) hooks_.debugLine(line);
}

std::optional<QString> CompanionApprovalBroker::pendingDetail() const {
  if (!pending_) return std::nullopt;
  // The detail is the key's third element.
  return text::toQString(std::get<2>(pending_->memoryKey));
}

std::optional<CompanionApprovalBroker::Pending> CompanionApprovalBroker::takePending() {
  if (!pending_) return std::nullopt;
  std::optional<Pending> pending = std::move(pending_);
  pending_.reset();
  pendingTitle_.reset();
  if (hooks_.titleChanged) hooks_.titleChanged();
  return pending;
}

Task<CodexAppServerApprovalDecision> CompanionApprovalBroker::request(CodexAppServerApprovalRequest request) {
  MemoryKey key{static_cast<int>(request.kind), request.title, request.detail};
  const QString title = text::toQString(request.title);
  // With no memoryEnabled hook, repeats are always remembered.
  const bool memoryEnabled = !hooks_.memoryEnabled || hooks_.memoryEnabled();
  if (memoryEnabled && acceptedThisTurn_.contains(key)) {
    const QString line = QStringLiteral("approval: auto-accepted repeat '") + title + QStringLiteral("'");
    debug(line);
    qCDebug(kestrinCoreLog).noquote() << line;
    co_return Decision::accept;
  }

  auto [continuation, decision] = makeOneShot<Decision>();
  // An earlier waiter gets cancel, the answered hook and a debug line before the new request
  // replaces it; nothing happens when none waits.
  answer(Decision::cancel);
  pending_ = Pending{std::move(continuation), std::move(key)};
  pendingTitle_ = title;
  if (hooks_.titleChanged) hooks_.titleChanged();
  if (hooks_.shown) hooks_.shown(request);

  // Nothing of the broker is touched after this wait: it may be gone, and then the dropped
  // continuation answers cancel.
  const std::optional<Decision> answered = co_await decision.wait();
  // An empty result means the sender was dropped, for example by destruction, and becomes cancel.
  co_return answered.value_or(Decision::cancel);
}

bool CompanionApprovalBroker::answer(Decision decision) {
  std::optional<Pending> pending = takePending();
  if (!pending) return false;
  const bool accepted = decision == Decision::accept;
  // Only accepted keys are recorded, so a cancelled request asks again next time.
  if (accepted) acceptedThisTurn_.insert(pending->memoryKey);
  if (hooks_.answered) hooks_.answered(accepted);
  debug(accepted ? QStringLiteral("App Server approval accepted") : QStringLiteral("App Server approval cancelled"));
  // The decision is sent last, after the hooks and log, because the entry is already out of
  // pending_ and the waiter may resume at once.
  pending->continuation.send(decision);
  return true;
}

bool CompanionApprovalBroker::cancelForStop() {
  std::optional<Pending> pending = takePending();
  if (!pending) return false;
  debug(QStringLiteral("App Server approval cancelled"));
  pending->continuation.send(Decision::cancel);
  return true;
}

}  // namespace kestrin
