#include "agent_client/CodexAppServerProcessReaper.h"

#include <QObject>
#include <QProcess>
#include <set>

namespace kestrin {

namespace {

// Held through a global pointer on purpose: the set lives as long as the process, and its
// entries are reachable, not leaked, when the application quits with a child still running.
std::set<QProcess*>& pending() {
  static auto* set = new std::set<QProcess*>();
  return *set;
}

}  // namespace

void CodexAppServerProcessReaper::adopt(QProcess* process) {
  if (!process) return;
  process->disconnect();
  process->setParent(nullptr);
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
    return;
  }
  pending().insert(process);
  QObject::connect(process, &QProcess::finished, process, [process] {
    pending().erase(process);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError) {
    if (process->state() != QProcess::NotRunning) return;
    pending().erase(process);
    process->deleteLater();
  });
}

std::size_t CodexAppServerProcessReaper::pendingCount() { return pending().size(); }

}  // namespace kestrin
