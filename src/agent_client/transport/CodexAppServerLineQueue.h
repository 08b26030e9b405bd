#pragma once
// Lines received from the agent that wait for their reader, and the one reader waiting for them.
// Both transports hand their input to it, so every transport reads, ends and cancels alike.
// Main thread only (checked in debug and sanitizer builds).

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "agent_client/transport/CodexAppServerStdioTransportError.h"
#include "agent_client/transport/CodexAppServerTransporting.h"
#include "support/OneShot.h"
#include "support/Task.h"

namespace kestrin {

class CodexAppServerLineQueue final {
 public:
  // A whole line arrived.
  void push(std::string line);
  // The output ended: queued lines are still read, then every read gives end of stream.
  void end();
  // A read error: queued lines are still read, then every read throws it.
  void fail(CodexAppServerStdioTransportError error);
  // The transport was closed on purpose: queued lines are dropped and every read, a pending one
  // included, gives end of stream at once.
  void close();

  bool ended() const { return ended_ || closed_; }
  bool closed() const { return closed_; }
  bool readerWaiting() const { return reader_.isOpen(); }
  std::size_t queuedLines() const { return lines_.size(); }
  std::size_t queuedBytes() const { return queuedBytes_; }

  // True while a reader waits and nothing is queued for it: the only time a transport should take
  // more of the child's output, so what waits unread stays in the pipe and holds the child back.
  bool wantsInput() const { return reader_.isOpen() && lines_.empty() && !error_ && !ended_ && !closed_; }
  // Told each time wantsInput() changes (it starts out false). It must not call back into the
  // queue; it is cleared by passing an empty function.
  void setDemandHandler(std::function<void(bool wanted)> handler);

  // The next line. The queue is held by value so a transport may go away during the wait.
  static Task<CodexAppServerLineRead> read(std::shared_ptr<CodexAppServerLineQueue> queue, std::stop_token token);

 private:
  using Delivery = std::variant<CodexAppServerLineRead, CodexAppServerStdioTransportError>;
  // Holds the queue as being read while the reader waits, and frees it when the wait ends, a
  // destroyed reader included: otherwise every later read would find it "already being read".
  class ReadClaim {
   public:
    ReadClaim(std::shared_ptr<CodexAppServerLineQueue> queue, OneShotSender<Delivery> reader);
    ~ReadClaim();
    ReadClaim(const ReadClaim&) = delete;
    ReadClaim& operator=(const ReadClaim&) = delete;

   private:
    std::shared_ptr<CodexAppServerLineQueue> queue_;
  };

  std::optional<Delivery> takeReady();
  void deliver();
  void noteDemand();

  std::deque<std::string> lines_;
  std::size_t queuedBytes_ = 0;
  std::function<void(bool)> demandHandler_;
  bool demandReported_ = false;
  std::optional<CodexAppServerStdioTransportError> error_;
  bool ended_ = false;
  bool closed_ = false;
  bool reading_ = false;
  OneShotSender<Delivery> reader_;
};

}  // namespace kestrin
