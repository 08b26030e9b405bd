#pragma once
// The tools offered to the agent, each under its (namespace, name): the description a new thread lists
// and the handler its calls go to. A call that matches no tool goes to the fallback, if any, and
// is otherwise answered as unsupported.

#include <functional>
#include <stop_token>
#include <vector>

#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallResult.h"
#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "support/Task.h"

namespace kestrin {

class CodexAppServerToolRegistry {
 public:
  using Request = CodexAppServerDynamicToolCallRequest;
  using Result = CodexAppServerDynamicToolCallResult;
  using Spec = CodexAppServerDynamicToolSpec;
  using Handler = std::function<Task<Result>(Request, std::stop_token)>;

  // The namespace of every one of our own tools.
  static constexpr const char* kNamespace = "kestrin";

  struct Entry {
    Spec spec;
    Handler handler;  // none: the tool is listed, and its calls are answered as unsupported
  };

  // Listed after the tools added before it. Should two share a (namespace, name), the first
  // added serves their calls.
  void add(Spec spec, Handler handler);
  // Serves the calls that match no tool; none: they are answered as unsupported.
  void setFallback(Handler handler) { fallback_ = std::move(handler); }

  // The descriptions in the order they were added.
  std::vector<Spec> specs() const;
  // The tool whose description has the call's namespace and name (a call without a namespace matches
  // only a description without one); nullptr when none has.
  const Entry* find(const Request& request) const;
  // Hands the call to its tool's handler, or the fallback's; without one the answer is
  // CodexAppServerDynamicToolCallResult::unsupportedTool.
  Task<Result> dispatch(Request request, std::stop_token token) const;

 private:
  std::vector<Entry> entries_;
  Handler fallback_;
};

}  // namespace kestrin
