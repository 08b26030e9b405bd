#pragma once
// The outside Computer Use plug-in as the coordinator sees it: where it is installed (or that the
// user turned it off), whether it can serve now (only while the Codex or ChatGPT desktop app
// runs), and the configuration that offers its MCP server to a new agent thread.

#include <QString>
#include <functional>
#include <optional>

#include "agent_client/protocol/CodexAppServerJSONValue.h"
#include "agent_tools/tools/ComputerUsePluginInstallation.h"

namespace kestrin {

class DefaultsStore;

// The installed plug-in: its version and the three paths handed to the agent.
using ComputerUsePluginPaths = ComputerUsePluginInstallation;

class CompanionComputerUse {
 public:
  static constexpr const char* kSkillName = "computer-use";
  static constexpr const char* kNotRunningToast = "Computer Use off - Codex app is not running";

  // Looks for the plug-in under the given base folder.
  using Locate = std::function<std::optional<ComputerUsePluginPaths>(const QString& baseDirectory)>;

  struct Options {
    // Absent: look for the plug-in. Present and empty: no plug-in. Present with a value: that one.
    std::optional<std::optional<ComputerUsePluginPaths>> installationOverride;
    DefaultsStore* defaults = nullptr;
    Locate locate;  // none: ComputerUsePluginLocator::locate on the real file system
    // Default: isDesktopAppRunning().
    std::function<bool()> isAppRunning;
  };

  explicit CompanionComputerUse(Options options);

  // The installed plug-in, unless the override or the user's setting says otherwise.
  std::optional<ComputerUsePluginPaths> located() const;
  // The located plug-in while the desktop app runs; else none.
  std::optional<ComputerUsePluginPaths> resolved() const;
  bool isAppRunning() const { return options_.isAppRunning(); }
  // {"mcp_servers": {"computer-use": {command, args ["mcp"], cwd, enabled}}} for a plug-in that
  // can serve now; an empty object otherwise.
  CodexAppServerMessage configOverrides() const;

  // ~/.codex/plugins/cache/openai-bundled/computer-use (ComputerUsePluginLocator's default)
  static QString baseDirectory();
  // Whether a process named "Codex" or "ChatGPT" (the desktop apps; the agent's own command-line
  // child is "codex" in lower case) runs for any user, read from /proc.
  static bool isDesktopAppRunning(const QString& procRoot = QStringLiteral("/proc"));

 private:
  Options options_;
};

}  // namespace kestrin
