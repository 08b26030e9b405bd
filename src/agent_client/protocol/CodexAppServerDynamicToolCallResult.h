#pragma once
// What a tool handler returns for one call: a success flag and the content items the agent reads
// (our own tools always return exactly one).

#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolContentItem.h"

#include <string>
#include <vector>

namespace kestrin {

struct CodexAppServerDynamicToolCallResult {
  bool success = false;
  std::vector<CodexAppServerDynamicToolContentItem> contentItems;

  CodexAppServerDynamicToolCallResult() = default;
  CodexAppServerDynamicToolCallResult(bool success, std::vector<CodexAppServerDynamicToolContentItem> items)
      : success(success), contentItems(std::move(items)) {}
  // One text item holding contentText.
  CodexAppServerDynamicToolCallResult(bool success, std::string contentText)
      : success(success), contentItems{CodexAppServerDynamicToolContentItem::text(std::move(contentText))} {}
  CodexAppServerDynamicToolCallResult(bool success, const char* contentText)
      : CodexAppServerDynamicToolCallResult(success, std::string(contentText)) {}

  // The answer to a call nobody serves, naming the tool as the agent sent it ("Unsupported
  // dynamic tool: kestrin.name"). The executor without a tool handler and the tool registry both
  // give it, so the agent reads one text whichever layer turned the call away.
  static CodexAppServerDynamicToolCallResult unsupportedTool(const CodexAppServerDynamicToolCallRequest& request) {
    return CodexAppServerDynamicToolCallResult(false, "Unsupported dynamic tool: " + request.displayName());
  }

  friend bool operator==(const CodexAppServerDynamicToolCallResult&,
                         const CodexAppServerDynamicToolCallResult&) = default;
};

}  // namespace kestrin
