/*
 * Converts between Qt's process environment and a plain name-to-value map, in both directions, and
 * reads the application's own environment through that same conversion.
 */
#include "agent_tools/process/ProcessEnvironment.h"

#include <QStringList>

namespace kestrin {

EnvironmentMap currentEnvironment() { return toEnvironmentMap(QProcessEnvironment::systemEnvironment()); }

EnvironmentMap toEnvironmentMap(const QProcessEnvironment& environment) {
  // A QMap keeps names sorted and unique, so a repeated name would replace the earlier value
  // rather than add a second entry.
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

}  // namespace kestrin
