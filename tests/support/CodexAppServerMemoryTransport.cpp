/*
 * Keeps an agent connection in memory: lines the test pushes go into a shared line queue that
 * nextLine() reads as a task, while send() records each outgoing line and passes it to the onSend
 * handler. Delayed lines are clock timers holding only a weak reference to the queue. The
 * destructor cancels those timers and closes the queue, so a pending read ends.
 */
#include "support/CodexAppServerMemoryTransport.h"

#include "agent_client/transport/CodexAppServerLineQueue.h"

namespace kestrin {

CodexAppServerMemoryTransport::CodexAppServerMemoryTransport(Clock* clock)
    : clock_(clock ? clock : &Clock::system()), queue_(std::make_shared<CodexAppServerLineQueue>()) {}

CodexAppServerMemoryTransport::~CodexAppServerMemoryTransport() {
  for (auto id : timers_) clock_->cancel(id);
  queue_->close();
}

void CodexAppServerMemoryTransport::send(std::string line) {
  if (!sendFailure_.empty())
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed, sendFailure_);
  // An empty line or one without a final break gets '\n', so "{}" is recorded as "{}\n", while
  // "{}\n" is kept as is.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  sent_.push_back(line);
  if (onSend_) onSend_(line);
}

Task<CodexAppServerLineRead> CodexAppServerMemoryTransport::nextLine(std::stop_token token) {
  return CodexAppServerLineQueue::read(queue_, std::move(token));
}

void CodexAppServerMemoryTransport::terminate() {
  ++terminateCount_;
  queue_->close();
}

void CodexAppServerMemoryTransport::pushLine(std::string line) { queue_->push(std::move(line)); }

void CodexAppServerMemoryTransport::pushLineAfter(Clock::Duration delay, std::string line) {
  std::weak_ptr<CodexAppServerLineQueue> queue = queue_;
  // The timer keeps only a weak pointer, so a line that falls due after the queue is gone is
  // dropped.
  timers_.push_back(clock_->schedule(delay, [queue, line = std::move(line)]() mutable {
    if (auto q = queue.lock()) q->push(std::move(line));
  }));
}

void CodexAppServerMemoryTransport::pushEndOfStream() { queue_->end(); }

void CodexAppServerMemoryTransport::pushReadError(std::string description) {
  // A pushed read error always carries the lineTooLong kind, whatever the description says.
  queue_->fail(CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::lineTooLong,
                                                 std::move(description)));
}

void CodexAppServerMemoryTransport::failSends(std::string description) { sendFailure_ = std::move(description); }

bool CodexAppServerMemoryTransport::readerWaiting() const { return queue_->readerWaiting(); }

}  // namespace kestrin
