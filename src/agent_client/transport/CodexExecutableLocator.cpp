/*
 * Resolves the agent executable by trying the trimmed setting first and then a list of candidate
 * paths, returning the first one the file probe reports as an executable file. Candidates come in
 * a fixed order: the app bundles in each application folder, then absolute PATH entries, then
 * fixed install folders, then one per nvm node version folder. Each call re-reads the setting and
 * probes the disk again, and the environment is copied at construction.
 */
#include "agent_client/transport/CodexExecutableLocator.h"

#include "platform/system/SettingsKeys.h"
#include "support/Text.h"

namespace kestrin {

CodexExecutableLocator::CodexExecutableLocator(const FileProbe& files, const DefaultsStore& defaults,
                                               EnvironmentMap environment,
                                               std::optional<QStringList> applicationDirectories)
    : files_(files), defaults_(defaults), environment_(std::move(environment)) {
  // An empty list given explicitly is kept as is, so no application folder is searched at all.
  if (applicationDirectories) {
    applicationDirectories_ = *applicationDirectories;
  } else {
    applicationDirectories_ = {QStringLiteral("/Applications"),
                               pathInFolder(files_.homeFolder(), QStringLiteral("Applications"))};
  }
}

std::optional<QString> CodexExecutableLocator::executablePathIfValid(const QString& path) const {
  QString expanded = path;
  // Only "~" alone or a "~/" prefix is expanded, e.g. "~/bin/codex" becomes the home folder joined
  // with "bin/codex"; "~other/codex" is probed literally.
  if (path == QLatin1String("~"))
    expanded = files_.homeFolder();
  else if (path.startsWith(QLatin1String("~/")))
    expanded = pathInFolder(files_.homeFolder(), path.mid(2));
  if (!files_.isExecutableFile(expanded)) return std::nullopt;
  return expanded;
}

std::optional<QString> CodexExecutableLocator::resolve() const {
  const QString configured = text::trimmed(defaults_.read(SettingsKeys::codexExecutablePath));
  // A blank setting is skipped, and a setting that names no executable falls back to the search
  // rather than failing.
  if (!configured.isEmpty()) {
    if (auto path = executablePathIfValid(configured)) return path;
  }
  for (const QString& candidate : candidatePaths()) {
    if (auto path = executablePathIfValid(candidate)) return path;
  }
  return std::nullopt;
}

QStringList CodexExecutableLocator::candidatePaths() const {
  QStringList candidates;
  for (const QString& folder : applicationDirectories_) {
    // Within each folder the ChatGPT bundle comes before the Codex bundle, and every folder's pair
    // comes before any PATH entry.
    candidates.push_back(pathInFolder(folder, QStringLiteral("ChatGPT.app/Contents/Resources/codex")));
    candidates.push_back(pathInFolder(folder, QStringLiteral("Codex.app/Contents/Resources/codex")));
  }
  // Empty segments, such as the middle one in "a::b" or a trailing colon, produce no candidate.
  const QStringList pathEntries = environment_.value(QStringLiteral("PATH")).split(':', Qt::SkipEmptyParts);
  for (const QString& entry : pathEntries) {
    // A relative entry would depend on whatever folder we happen to run in.
    if (entry.startsWith('/')) candidates.push_back(pathInFolder(entry, QStringLiteral("codex")));
  }
  const QString home = files_.homeFolder();
  // These follow the PATH entries, so an executable found through PATH wins over the same name
  // here, and duplicates are simply probed twice.
  candidates += {
      QStringLiteral("/opt/homebrew/bin/codex"),
      QStringLiteral("/usr/local/bin/codex"),
      QStringLiteral("/usr/bin/codex"),
      pathInFolder(home, QStringLiteral(".local/bin/codex")),
      pathInFolder(home, QStringLiteral(".npm-global/bin/codex")),
      QStringLiteral("/home/linuxbrew/.linuxbrew/bin/codex"),
  };
  candidates += nvmCodexCandidates();
  return candidates;
}

QStringList CodexExecutableLocator::nvmCodexCandidates() const {
  QStringList candidates;
  for (const QString& version : nvmNodeVersionFolders(files_))
    candidates.push_back(pathInFolder(version, QStringLiteral("bin/codex")));
  return candidates;
}

}  // namespace kestrin
