/*
 * Decides whether the outside Computer Use plug-in is offered and builds its MCP configuration.
 * located applies a precedence: an override wins, then the disabled setting, then a custom or
 * default locator. resolved additionally requires the desktop app to be running. configOverrides
 * turns a resolved plug-in into one mcp_servers entry. Nothing is cached, so each call searches
 * again.
 */
#include "core/requests/CompanionComputerUse.h"

#include <QDir>
#include <QFile>

#include "agent_tools/tools/ComputerUsePluginLocator.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin {

CompanionComputerUse::CompanionComputerUse(Options options) : options_(std::move(options)) {
  // Filling the default here lets isAppRunning() and resolved() call it without a null check.
  if (!options_.isAppRunning) options_.isAppRunning = [] { return isDesktopAppRunning(); };
}

std::optional<ComputerUsePluginPaths> CompanionComputerUse::located() const {
  // An override wins even over the disabled setting, including an override that says there is no
  // plug-in.
  if (options_.installationOverride) return *options_.installationOverride;
  if (options_.defaults && options_.defaults->read(SettingsKeys::computerUseDisabled)) return std::nullopt;
  if (!options_.locate) return ComputerUsePluginLocator::locate(baseDirectory());
  return options_.locate(baseDirectory());
}

std::optional<ComputerUsePluginPaths> CompanionComputerUse::resolved() const {
  std::optional<ComputerUsePluginPaths> installation = located();
  // The plug-in is located first and the process scan only runs when one was found.
  if (!installation || !options_.isAppRunning()) return std::nullopt;
  return installation;
}

CodexAppServerMessage CompanionComputerUse::configOverrides() const {
  const std::optional<ComputerUsePluginPaths> installation = resolved();
  // A missing plug-in or a closed app both yield an empty object.
  if (!installation) return CodexAppServerMessage::object();
  CodexAppServerMessage server = CodexAppServerMessage::object();
  server["command"] = installation->mcpBinaryPath.toStdString();
  server["args"] = CodexAppServerMessage::array({"mcp"});
  server["cwd"] = installation->pluginRootPath.toStdString();
  server["enabled"] = true;
  CodexAppServerMessage servers = CodexAppServerMessage::object();
  servers[kSkillName] = std::move(server);
  CodexAppServerMessage config = CodexAppServerMessage::object();
  config["mcp_servers"] = std::move(servers);
  return config;
}

QString CompanionComputerUse::baseDirectory() { return ComputerUsePluginLocator::defaultBaseDirectory(); }

bool CompanionComputerUse::isDesktopAppRunning(const QString& procRoot) {
  const QDir proc(procRoot);
  // Only directories named by a number are process entries; "1234" is read, "self" is skipped.
  const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
    // A process that exited or whose comm cannot be read is skipped, not treated as an error.
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QByteArray name = comm.readAll().trimmed();
    // The match is exact and case-sensitive on the trimmed name, so the lower-case "codex"
    // command-line child does not count.
    if (name == "Codex" || name == "ChatGPT") return true;
  }
  return false;
}

}  // namespace kestrin
