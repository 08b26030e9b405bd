/*
 * Wraps one executor, made lazily, and places itself between the executor and the owner's progress
 * and transport-ready handlers. A shared Live record tracks the current turn, the connection it
 * runs on and the text of each outstanding steer. The constructor moves the owner's handlers into
 * Live and installs lambdas that capture only the shared Live, so they stay valid if the
 * conversation goes first. Steer and interrupt read the turn and transport from Live and reserve
 * ids through the executor, and countedTurn clears the transport once the last running request
 * ends.
 */
#include "agent_client/turns/CodexAppServerConversation.h"

#include <exception>
#include <utility>

namespace kestrin {

void CodexAppServerConversation::Live::progress(const CodexAppServerTurnProgress& report) {
  using P = CodexAppServerTurnProgress;
  if (const auto* started = std::get_if<P::TurnStarted>(&report.value)) {
    // A new turn replaces the previous one; steers are only cleared on TurnEnded or
    // startNewThread.
    turn = *started;
  } else if (const auto* failed = std::get_if<P::SteerFailed>(&report.value)) {
    const auto stored = steers.find(failed->requestID);
    // A SteerFailed whose id was never stored here, or was already cleared when the turn ended, is
    // swallowed and never reaches the owner.
    if (stored == steers.end()) return;
    P::SteerFailed withText = *failed;
    withText.steeredText = std::move(stored->second);
    // Erasing the entry means each steer is reported as failed at most once.
    steers.erase(stored);
    if (ownerProgress) ownerProgress(P(std::move(withText)));
    return;
  } else if (std::holds_alternative<P::TurnEnded>(report.value)) {
    // A turn end forgets the turn and every steer the agent had not rejected, so later rejections
    // of them are dropped.
    turn.reset();
    steers.clear();
  }
  if (ownerProgress) ownerProgress(report);
}

void CodexAppServerConversation::Live::transportReady(const CodexAppServerSessionStore::Transport& ready) {
  transport = ready;
  if (ownerTransportReady) ownerTransportReady(ready);
}

CodexAppServerConversation::CodexAppServerConversation(Options options) : options_(std::move(options)) {
  // The owner's handlers are moved out before options_ receives the forwarding lambdas, so the
  // executor, built later from options_, calls Live and Live calls the owner.
  live_->ownerProgress = std::move(options_.progressHandler);
  live_->ownerTransportReady = std::move(options_.onTransportReady);
  std::shared_ptr<Live> live = live_;
  options_.progressHandler = [live](const CodexAppServerTurnProgress& report) { live->progress(report); };
  options_.onTransportReady = [live](const CodexAppServerSessionStore::Transport& ready) {
    live->transportReady(ready);
  };
}

CodexAppServerConversation::~CodexAppServerConversation() {
  // A cancelled turn still unwinds through the executor; it goes once every such turn has ended.
  if (!executor_) return;
  for (const SpawnHandle& task : turnTasks_) {
    // The empty callback holds a copy of the executor pointer, so the executor lives until each
    // unfinished task completes.
    if (!task.finished()) task.onFinished([keep = executor_] {});
  }
}

CodexAppServerExecutor& CodexAppServerConversation::executor() {
  if (!executor_) executor_ = std::make_shared<CodexAppServerExecutor>(options_);
  return *executor_;
}

void CodexAppServerConversation::outliveWith(SpawnHandle task) {
  // Finished tasks are pruned on each hand-over, so the list holds only tasks that may still be
  // running.
  std::erase_if(turnTasks_, [](const SpawnHandle& held) { return held.finished(); });
  turnTasks_.push_back(std::move(task));
}

Task<WorkspaceCommandResult> CodexAppServerConversation::runTurn(CodexAppServerTurnRequest request,
                                                                 std::stop_token token) {
  // Called only to create executor_ if needed; the coroutine then gets its own copies of both
  // shared pointers and no longer needs this object.
  executor();
  return countedTurn(executor_, live_, std::move(request), std::move(token));
}

Task<WorkspaceCommandResult> CodexAppServerConversation::countedTurn(std::shared_ptr<CodexAppServerExecutor> executor,
                                                                     std::shared_ptr<Live> live,
                                                                     CodexAppServerTurnRequest request,
                                                                     std::stop_token token) {
  ++live->turnRequests;
  WorkspaceCommandResult result = co_await executor->runTurn(std::move(request), std::move(token));
  // A request waiting behind this one keeps the connection it is about to use.
  if (--live->turnRequests == 0) live->transport.reset();
  co_return result;
}

Task<WorkspaceCommandResult> CodexAppServerConversation::runDesktopAction(
    std::string prompt, std::string cwd, std::vector<CodexAppServerTurnInputItem> extraInput, std::stop_token token) {
  return runTurn(CodexAppServerTurnRequest::desktopAction(std::move(prompt), std::move(cwd), std::move(extraInput)),
                 std::move(token));
}

CodexAppServerConversation::Delivery CodexAppServerConversation::steer(const std::string& text) {
  if (!hasLiveTurn()) return Delivery::notLive;
  const std::int64_t id = executor_->reserveSteerRequestID();
  // The text is stored before sending so a rejection that arrives later can be matched to it by
  // id.
  live_->steers[id] = text;
  try {
    executor_->sendSteerRequest(id, live_->turn->threadID, live_->turn->turnID, text, live_->transport);
  } catch (const std::exception&) {
    // The executor has forgotten the id already.
    live_->steers.erase(id);
    return Delivery::failed;
  }
  return Delivery::sent;
}

CodexAppServerConversation::Delivery CodexAppServerConversation::interrupt() {
  if (!hasLiveTurn()) return Delivery::notLive;
  try {
    executor_->sendInterruptRequest(executor_->reserveRequestID(), live_->turn->threadID, live_->turn->turnID,
                                    live_->transport);
  } catch (const std::exception&) {
    return Delivery::failed;
  }
  return Delivery::sent;
}

void CodexAppServerConversation::startNewThread() {
  // Without an executor there is no connection to drop, so none is made just for this.
  if (executor_) executor_->invalidateSession();
  // Nothing may reach the dropped child any more; the turn that ran on it reports its end.
  live_->transport.reset();
  live_->turn.reset();
  live_->steers.clear();
}

bool CodexAppServerConversation::hasLiveTurn() const {
  // All three are needed: a turn seen on a connection that was since dropped is not live.
  return executor_ && live_->turn && live_->transport;
}

bool CodexAppServerConversation::hasLiveConnection() const { return static_cast<bool>(live_->transport); }

std::size_t CodexAppServerConversation::outstandingSteerCount() const { return live_->steers.size(); }

}  // namespace kestrin
