#pragma once
// One installed version of the agent's outside Computer Use plug-in: the version folder's name
// and the three paths handed to the agent (server executable, its working folder, the skill file).

#include <QString>

namespace kestrin {

struct ComputerUsePluginInstallation {
  QString version;         // the name of the version folder
  QString pluginRootPath;  // the version folder
  QString mcpBinaryPath;   // the MCP server executable inside it
  QString skillPath;       // the skill file inside it

  friend bool operator==(const ComputerUsePluginInstallation&, const ComputerUsePluginInstallation&) = default;
};

}  // namespace kestrin
