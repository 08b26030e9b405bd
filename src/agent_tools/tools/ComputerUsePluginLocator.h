#pragma once
// Finds the newest installed version of the agent's Computer Use plug-in in the agent's plug-in
// cache. It only reads the file system; it never starts anything and reports no errors.

#include <QString>
#include <QStringList>
#include <optional>

#include "agent_tools/tools/ComputerUsePluginInstallation.h"
#include "platform/system/FileProbe.h"

namespace kestrin::ComputerUsePluginLocator {

// Inside a version folder.
inline constexpr const char* kMcpBinaryRelativePath =
    "Codex Computer Use.app/Contents/SharedSupport/SkyComputerUseClient.app/Contents/MacOS/SkyComputerUseClient";
inline constexpr const char* kSkillRelativePath = "skills/computer-use/SKILL.md";

// The user's home folder followed by ".codex/plugins/cache/openai-bundled/computer-use".
QString defaultBaseDirectory(const FileProbe& files = FileProbe::local());

// The installation in the highest version folder under baseDirectory, or nothing: when the folder
// cannot be listed, holds no version folder, or its highest version lacks the skill file or a
// server executable fit to run (a regular, executable file that neither group nor others may
// write). Older versions are not tried.
std::optional<ComputerUsePluginInstallation> locate(const QString& baseDirectory);

// The highest of the names under the numeric order (runs of digits compare by their value, at
// any length), leaving out names that begin with "."; of equal names the first stays.
std::optional<QString> highestVersion(const QStringList& names);

}  // namespace kestrin::ComputerUsePluginLocator
