/*
 * Keeps tools in a vector of entries in insertion order. specs copies their descriptions out, find
 * scans for the first exact (namespace, name) match, and dispatch sends the call to that entry's
 * handler or to the fallback.
 */
#include "agent_tools/tools/CodexAppServerToolRegistry.h"

#include <algorithm>
#include <utility>

namespace kestrin {

namespace {

// Wraps an already-known result in a Task so every path of dispatch returns the same type.
Task<CodexAppServerDynamicToolCallResult> ready(CodexAppServerDynamicToolCallResult result) { co_return result; }

}  // namespace

void CodexAppServerToolRegistry::add(Spec spec, Handler handler) {
  entries_.push_back(Entry{std::move(spec), std::move(handler)});
}

std::vector<CodexAppServerToolRegistry::Spec> CodexAppServerToolRegistry::specs() const {
  std::vector<Spec> all;
  all.reserve(entries_.size());
  for (const Entry& entry : entries_) all.push_back(entry.spec);
  return all;
}

const CodexAppServerToolRegistry::Entry* CodexAppServerToolRegistry::find(const Request& request) const {
  const auto match = std::find_if(entries_.begin(), entries_.end(), [&request](const Entry& entry) {
    return entry.spec.toolNamespace == request.toolNamespace && entry.spec.name == request.tool;
  });
  return match == entries_.end() ? nullptr : &*match;
}

Task<CodexAppServerToolRegistry::Result> CodexAppServerToolRegistry::dispatch(Request request,
                                                                             std::stop_token token) const {
  const Entry* entry = find(request);
  // A matched entry with an empty handler does not fall through to the fallback; its call is
  // answered as unsupported.
  const Handler& handler = entry ? entry->handler : fallback_;
  if (!handler) return ready(Result::unsupportedTool(request));
  return handler(std::move(request), std::move(token));
}

}  // namespace kestrin
