/*
 * Gives a command action its debug-log name, and answers whether it needs a workspace by asking
 * the workspace command's rule for the same kind.
 */
#include "core/requests/KestrinCommandAction.h"

namespace kestrin {

QString KestrinCommandAction::debugLabel() const {
  switch (kind_) {
    case Kind::codexReadOnly: return QStringLiteral("Codex read-only");
    case Kind::codexWorkspaceWrite: return QStringLiteral("Codex workspace write");
    case Kind::codexScreen: return QStringLiteral("Codex screen request");
    case Kind::codexDesktopAction: return QStringLiteral("Codex desktop action");
    case Kind::unsupported: return QStringLiteral("Unsupported command");
    case Kind::gitStatus: return QStringLiteral("Git status");
    case Kind::gitDiff: return QStringLiteral("Git diff");
    case Kind::runTests: return QStringLiteral("Run tests");
  }
  // Reached only for a kind value outside the listed cases, and then gives an empty label.
  return {};
}

bool KestrinCommandAction::requiresWorkspace() const {
  // The text is always empty here, so the answer rests on the kind alone.
  return WorkspaceCommandAction{kind_, {}}.requiresWorkspace();
}

}  // namespace kestrin
