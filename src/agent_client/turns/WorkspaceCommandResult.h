#pragma once

#include <QString>

namespace kestrin {

enum class WorkspaceCommandResultStatus { succeeded, failed, cancelled, missingWorkspace };

// What every runner and every agent turn hands back to the coordinator: the summary the user sees
// and hears, and how it went. Only `succeeded` counts as success.
struct WorkspaceCommandResult {
  QString summary;
  WorkspaceCommandResultStatus status = WorkspaceCommandResultStatus::succeeded;

  friend bool operator==(const WorkspaceCommandResult&, const WorkspaceCommandResult&) = default;
};

}  // namespace kestrin
