#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/system/FileProbe.h"

namespace kestrin {

// The program and arguments a child is started with to run the agent.
struct CodexLaunchCommand {
  QString executable;
  QStringList arguments;

  friend bool operator==(const CodexLaunchCommand&, const CodexLaunchCommand&) = default;
};

// Turns a located agent executable into a launch command. An agent installed as a node script
// (npm links `codex` to one) is started through the node runtime that sits beside it, so it runs
// with that node even when no node is on PATH.
class CodexExecutor {
 public:
  CodexExecutor() = delete;

  // "node" beside the executable as given, else beside it with every link resolved; it must be
  // an executable file.
  static std::optional<QString> resolveNodeExecutable(const QString& codexExecutable, const FileProbe& files);

  // node and the agent's resolved path followed by codexArguments when a node is beside it;
  // otherwise the agent executable itself with codexArguments.
  static CodexLaunchCommand makeLaunchCommand(const QString& codexExecutable, const QStringList& codexArguments,
                                              const FileProbe& files);
};

}  // namespace kestrin
