#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>

namespace kestrin {

// An environment as a name-to-value map, the form child launches are prepared in.
using EnvironmentMap = QMap<QString, QString>;

// The application's own environment.
EnvironmentMap currentEnvironment();
EnvironmentMap toEnvironmentMap(const QProcessEnvironment& environment);
QProcessEnvironment toProcessEnvironment(const EnvironmentMap& environment);

}  // namespace kestrin
