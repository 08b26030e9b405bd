#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/process/ProcessEnvironment.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/FileProbe.h"

namespace kestrin {

// Finds the agent's executable: the codexExecutablePath setting when it names an executable
// file, else the first executable "codex" in the usual install places. Nothing is cached, so a
// change on disk or in the setting counts from the next connection on.
class CodexExecutableLocator {
 public:
  // applicationDirectories: where desktop applications are looked for; nothing means
  // "/Applications" and "Applications" in the home folder.
  CodexExecutableLocator(const FileProbe& files, const DefaultsStore& defaults, EnvironmentMap environment,
                         std::optional<QStringList> applicationDirectories = std::nullopt);

  // The executable's path (a leading tilde expanded, links not resolved), or nothing.
  std::optional<QString> resolve() const;

  // Every place searched, in order, after the setting.
  QStringList candidatePaths() const;
  // path with a leading "~" expanded when it names an executable file, else nothing.
  std::optional<QString> executablePathIfValid(const QString& path) const;

 private:
  QStringList nvmCodexCandidates() const;

  const FileProbe& files_;
  const DefaultsStore& defaults_;
  EnvironmentMap environment_;
  QStringList applicationDirectories_;
};

}  // namespace kestrin
