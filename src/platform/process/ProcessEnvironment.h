#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "platform/system/FileProbe.h"

namespace kestrin {

// An environment as a name-to-value map, the form child launches are prepared in.
using EnvironmentMap = QMap<QString, QString>;

// The application's own environment.
EnvironmentMap currentEnvironment();
EnvironmentMap toEnvironmentMap(const QProcessEnvironment& environment);
QProcessEnvironment toProcessEnvironment(const EnvironmentMap& environment);

// base with PATH extended by the folders where node and other tools get installed, ahead of
// base's own PATH ("/usr/bin:/bin:/usr/sbin:/sbin" when it has none). Empty, relative and
// repeated entries are left out. Every other variable is copied unchanged. Children that run
// tools (the agent, git) start with it, so a tool installed for the user is found without a
// login shell.
EnvironmentMap launchEnvironment(const EnvironmentMap& base, const FileProbe& files = FileProbe::local());
// The tool folders that exist, in the order they go on PATH.
QStringList nodeBinPathCandidates(const FileProbe& files = FileProbe::local());

}  // namespace kestrin
