/*
 * Feeds lines in with push(), end(), fail() and close(), and takes them out with read(). A single
 * waiting reader is served through the one-shot sender held in reader_. After each state change,
 * deliver() hands over at most one ready item. noteDemand() then tells the transport's handler
 * when wantsInput() flips, which is how output is paused except while a reader waits with nothing
 * queued.
 */
#include "agent_client/transport/CodexAppServerLineQueue.h"

#include <utility>

#include "support/MainThread.h"

namespace kestrin {

void CodexAppServerLineQueue::push(std::string line) {
  assertMainThread("CodexAppServerLineQueue::push");
  // Lines arriving after close, end or an error are dropped, so end of stream or the error remains
  // the final delivery.
  if (closed_ || ended_ || error_) return;
  queuedBytes_ += line.size();
  lines_.push_back(std::move(line));
  deliver();
}

void CodexAppServerLineQueue::end() {
  assertMainThread("CodexAppServerLineQueue::end");
  ended_ = true;
  deliver();
}

void CodexAppServerLineQueue::fail(CodexAppServerStdioTransportError error) {
  assertMainThread("CodexAppServerLineQueue::fail");
  // Only the first error is kept; later failures still trigger a delivery attempt.
  if (!error_) error_ = std::move(error);
  deliver();
}

void CodexAppServerLineQueue::close() {
  assertMainThread("CodexAppServerLineQueue::close");
  closed_ = true;
  // The pending reader, if any, then gets end of stream, because takeReady() checks closed_ before
  // anything else.
  lines_.clear();
  queuedBytes_ = 0;
  deliver();
}

void CodexAppServerLineQueue::setDemandHandler(std::function<void(bool wanted)> handler) {
  demandHandler_ = std::move(handler);
  // Resetting to false means a new handler is told true at once if a reader is already waiting.
  demandReported_ = false;
  noteDemand();
}

void CodexAppServerLineQueue::noteDemand() {
  const bool wanted = wantsInput();
  // Only changes are reported. Two pushes with no reader waiting cause no calls at all.
  if (wanted == demandReported_) return;
  demandReported_ = wanted;
  if (demandHandler_) demandHandler_(wanted);
}

std::optional<CodexAppServerLineQueue::Delivery> CodexAppServerLineQueue::takeReady() {
  // The order is closed, then lines, then error, then end. For example, with two lines queued and
  // an error: two reads give the lines, and the third and every later read throw, since error_ is
  // never cleared.
  if (closed_) return Delivery(CodexAppServerLineRead::endOfStream());
  if (!lines_.empty()) {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    queuedBytes_ -= line.size();
    return Delivery(CodexAppServerLineRead::of(std::move(line)));
  }
  if (error_) return Delivery(*error_);
  if (ended_) return Delivery(CodexAppServerLineRead::endOfStream());
  return std::nullopt;
}

void CodexAppServerLineQueue::deliver() {
  if (reader_.isOpen()) {
    if (std::optional<Delivery> ready = takeReady()) {
      // send() consumes the delivery, so a copy is kept in case it is refused. An error or end of
      // stream need not be restored, because the flags still produce them.
      Delivery copy = *ready;
      if (!reader_.send(std::move(*ready))) {
        // The reader gave up at this very moment: the line stays for the next one.
        if (auto* read = std::get_if<CodexAppServerLineRead>(&copy); read && read->isLine()) {
          queuedBytes_ += read->line.size();
          lines_.push_front(std::move(read->line));
        }
      }
    }
  }
  // Runs after every change, including when nothing could be delivered.
  noteDemand();
}

CodexAppServerLineQueue::ReadClaim::ReadClaim(std::shared_ptr<CodexAppServerLineQueue> queue,
                                              OneShotSender<Delivery> reader)
    : queue_(std::move(queue)) {
  queue_->reader_ = std::move(reader);
  queue_->reading_ = true;
  // Claiming the queue can make wantsInput() true, so demand is re-reported here; the destructor
  // below does the same after releasing it.
  queue_->noteDemand();
}

CodexAppServerLineQueue::ReadClaim::~ReadClaim() {
  queue_->reading_ = false;
  queue_->reader_ = {};
  queue_->noteDemand();
}

Task<CodexAppServerLineRead> CodexAppServerLineQueue::read(std::shared_ptr<CodexAppServerLineQueue> queue,
                                                           std::stop_token token) {
  assertMainThread("CodexAppServerLineQueue::read");
  // Only one read may be in flight at a time.
  if (queue->reading_)
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::readInProgress,
                                            "Codex App Server output is already being read.");
  // Anything already queued, or a final state, is returned without waiting.
  std::optional<Delivery> delivery = queue->takeReady();
  if (!delivery) {
    // A stop requested before waiting gives cancelled without ever claiming the queue.
    if (token.stop_requested()) co_return CodexAppServerLineRead::cancelled();
    auto [sender, receiver] = makeOneShot<Delivery>();
    // The queue is ours until this frame leaves the wait by any way, its destruction included.
    ReadClaim claim(queue, std::move(sender));
    delivery = co_await receiver.wait(token);
    // An empty result means the token fired. The claim is released when this block ends, before
    // any error is thrown.
    if (!delivery) co_return CodexAppServerLineRead::cancelled();
  }
  if (auto* error = std::get_if<CodexAppServerStdioTransportError>(&*delivery)) throw *error;
  co_return std::get<CodexAppServerLineRead>(std::move(*delivery));
}

}  // namespace kestrin
