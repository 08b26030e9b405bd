/*
 * Builds the agent's launch command, preferring a node executable found beside it: first beside
 * the path as given, then beside the path with its symlinks resolved.
 */
#include "agent_client/transport/CodexExecutor.h"

#include <QFileInfo>

namespace kestrin {

namespace {

QString nodeBeside(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  // A path without a slash yields the bare name "node"; "/usr/local/bin/codex" yields
  // "/usr/local/bin/node", keeping the trailing slash.
  if (slash < 0) return QStringLiteral("node");
  return path.left(slash + 1) + QStringLiteral("node");
}

}  // namespace

std::optional<QString> CodexExecutor::resolveNodeExecutable(const QString& codexExecutable, const FileProbe& files) {
  const QString besideLink = nodeBeside(codexExecutable);
  if (files.isExecutableFile(besideLink)) return besideLink;
  // The resolved target is only probed when no node sits beside the link itself.
  const QString besideTarget = nodeBeside(files.resolvingSymlinks(codexExecutable));
  if (files.isExecutableFile(besideTarget)) return besideTarget;
  return std::nullopt;
}

CodexLaunchCommand CodexExecutor::makeLaunchCommand(const QString& codexExecutable, const QStringList& codexArguments,
                                                    const FileProbe& files) {
  const std::optional<QString> node = resolveNodeExecutable(codexExecutable, files);
  if (!node) return {codexExecutable, codexArguments};
  return {*node, QStringList{files.resolvingSymlinks(codexExecutable)} + codexArguments};
}

}  // namespace kestrin
