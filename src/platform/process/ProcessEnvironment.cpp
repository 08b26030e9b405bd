/*
 * Converts environments between Qt's QProcessEnvironment and the EnvironmentMap that child
 * launches are prepared in, and builds the launch environment for tool-running children. That
 * environment puts the tool folders that the FileProbe reports as existing ahead of the base PATH,
 * then drops relative entries and repeats.
 */
#include "platform/process/ProcessEnvironment.h"

#include <QSet>

namespace kestrin {

EnvironmentMap currentEnvironment() { return toEnvironmentMap(QProcessEnvironment::systemEnvironment()); }

EnvironmentMap toEnvironmentMap(const QProcessEnvironment& environment) {
  EnvironmentMap map;
  const QStringList names = environment.keys();
  for (const QString& name : names) map.insert(name, environment.value(name));
  return map;
}

QProcessEnvironment toProcessEnvironment(const EnvironmentMap& environment) {
  QProcessEnvironment result;
  for (auto it = environment.cbegin(); it != environment.cend(); ++it) result.insert(it.key(), it.value());
  return result;
}

QStringList nodeBinPathCandidates(const FileProbe& files) {
  const QString home = files.homeFolder();
  QStringList candidates = {
      QStringLiteral("/opt/homebrew/bin"),
      QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
      QStringLiteral("/usr/local/bin"),
      pathInFolder(home, QStringLiteral(".nodebrew/current/bin")),
      QStringLiteral("/opt/homebrew/var/nodebrew/current/bin"),
  };
  // Each nvm version folder adds its bin folder after the fixed candidates, in the order
  // nvmNodeVersionFolders returns them.
  for (const QString& version : nvmNodeVersionFolders(files)) candidates.push_back(pathInFolder(version, "bin"));
  QStringList existing;
  for (const QString& c : candidates)
    if (files.exists(c)) existing.push_back(c);
  return existing;
}

EnvironmentMap launchEnvironment(const EnvironmentMap& base, const FileProbe& files) {
  const auto found = base.constFind(QStringLiteral("PATH"));
  const QString oldPath = found != base.cend() ? found.value() : QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
  QStringList entries = nodeBinPathCandidates(files);
  // A doubled or trailing colon splits into an empty entry here; the loop below drops it.
  entries += oldPath.split(':');
  QStringList path;
  QSet<QString> seen;
  for (const QString& entry : entries) {
    // A relative entry (an empty one included) would search whatever folder the child runs in.
    if (!entry.startsWith('/') || seen.contains(entry)) continue;
    // The first occurrence wins, so a tool folder stays ahead. For example, candidates
    // ["/usr/local/bin"] and PATH "/usr/bin:/usr/local/bin:" give "/usr/local/bin:/usr/bin".
    seen.insert(entry);
    path.push_back(entry);
  }
  EnvironmentMap result = base;
  result.insert(QStringLiteral("PATH"), path.join(':'));
  return result;
}

}  // namespace kestrin
