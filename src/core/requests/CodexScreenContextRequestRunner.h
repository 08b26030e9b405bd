#pragma once
// One question about the screen: checks the chosen workspace folder, captures the screen under
// the pointer as JPEG, writes it to a private temporary file and runs the agent turn that
// attaches it. The file exists only while it is needed and is removed on every way out,
// cancellation included.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

#include "agent_client/turns/WorkspaceCommandResult.h"
#include "agent_tools/capture/CursorScreenCapturing.h"
#include "support/Task.h"

namespace kestrin {

class CodexScreenContextRequestRunner {
 public:
  using Capture = std::function<Task<CursorScreenCapturing::JpegCapture>(std::stop_token)>;
  // Writes data to a new file at path; an empty text on success, else what went wrong.
  using Write = std::function<QString(const QString& path, const QByteArray& data)>;
  using RunTurn = std::function<Task<WorkspaceCommandResult>(QString prompt, QString imagePath, std::stop_token)>;

  Capture captureCursorScreen;
  // Default: whether the run's token was stopped.
  std::function<bool()> isCancelled;
  // Default: a fresh "kestrin-screen-<uuid>.jpg" in privateImageFolder().
  std::function<QString()> makeTemporaryImagePath;
  // Default: writeExclusive.
  Write writeImage;

  Task<WorkspaceCommandResult> run(QString prompt, std::optional<QString> workspacePath, RunTurn runTurn,
                                   std::stop_token token) const;

  // A folder only this user may enter: "kestrin-screens" under $XDG_RUNTIME_DIR when set, else
  // under the system temporary folder with the user id in its name. Made 0700 when missing;
  // empty when it cannot be made or is not ours and private.
  static QString privateImageFolder();
  // Creates path (never an existing file or link) with mode 0600 and writes data to it; a partly
  // written file is removed.
  static QString writeExclusive(const QString& path, const QByteArray& data);
};

}  // namespace kestrin
