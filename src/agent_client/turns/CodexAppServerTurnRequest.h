#pragma once
// One agent turn to run: the user's text, the working folder, the sandbox policy of the turn,
// an optional time-out of its own, and extra inputs (local images, skills).

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_client/protocol/CodexAppServerTurnInputItem.h"

namespace kestrin {

struct CodexAppServerTurnRequest {
  std::string prompt;
  std::string cwd;
  // "readOnly" or "workspaceWrite"; nothing keeps the thread's policy.
  std::optional<std::string> sandboxPolicy;
  // Replaces the executor's turn time-out for this request's attempts.
  std::optional<std::chrono::milliseconds> turnTimeoutOverride;
  std::vector<CodexAppServerTurnInputItem> extraInput;
  // Delete the files of the local-image inputs once the request has ended, however it ended.
  bool removeLocalImageInputsAfterRun = false;

  // A desktop action: the user's text in a read-only sandbox, with its extra inputs.
  static CodexAppServerTurnRequest desktopAction(std::string prompt, std::string cwd,
                                                 std::vector<CodexAppServerTurnInputItem> extraInput) {
    CodexAppServerTurnRequest request;
    request.prompt = std::move(prompt);
    request.cwd = std::move(cwd);
    request.sandboxPolicy = "readOnly";
    request.extraInput = std::move(extraInput);
    return request;
  }
};

}  // namespace kestrin
