#pragma once

#include <QString>

namespace kestrin {

// The command the workspace command executor is asked to answer: the router's verdict as this
// library sees it (the router lives above it). `text` is the refusal text of `unsupported` and
// the request text of the agent-turn kinds.
struct WorkspaceCommandAction {
  enum class Kind {
    codexReadOnly,
    codexWorkspaceWrite,
    codexScreen,
    codexDesktopAction,
    unsupported,
    gitStatus,
    gitDiff,
    runTests,
  };

  Kind kind = Kind::unsupported;
  QString text;

  // Whether the selected workspace folder is checked before answering.
  bool requiresWorkspace() const { return kind != Kind::codexDesktopAction && kind != Kind::unsupported; }
};

}  // namespace kestrin
