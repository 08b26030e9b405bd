/*
 * Runs a screen-context request. It checks the workspace, captures the screen under the cursor as
 * JPEG, writes the image to a private temporary file, hands the prompt and image path to runTurn,
 * and removes the file afterwards. Each step can be replaced through optional members
 * (isCancelled, captureCursorScreen, makeTemporaryImagePath, writeImage, runTurn); the folder and
 * the write have built-in defaults. Cancellation is checked between steps, and every outcome comes
 * back as a WorkspaceCommandResult with a message and a status.
 */
#include "core/requests/CodexScreenContextRequestRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>

#include "support/Text.h"

namespace kestrin {

namespace {

using Status = WorkspaceCommandResultStatus;

// Shared result for every cancellation point below.
WorkspaceCommandResult cancelled() { return {QStringLiteral("Screen capture cancelled."), Status::cancelled}; }

void removeQuietly(const QString& path) {
  // An empty path is skipped; a failed removal is ignored.
  if (!path.isEmpty()) QFile::remove(path);
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// The folder is $XDG_RUNTIME_DIR/kestrin-screens, or the temp directory's kestrin-screens-<uid>
// when that variable is unset or empty, the uid keeping users apart there. Any failure returns an
// empty string.
QString CodexScreenContextRequestRunner::privateImageFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QString parent = !runtime.isEmpty() ? QString::fromLocal8Bit(runtime) : QDir::tempPath();
  const QString name = !runtime.isEmpty() ? QStringLiteral("kestrin-screens")
                                          : QStringLiteral("kestrin-screens-%1").arg(::getuid());
  const QString folder = QDir(parent).filePath(name);
  const QByteArray native = QFile::encodeName(folder);
  // EEXIST is accepted so the folder is reused across runs; it is then checked below rather than
  // taken as it is.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  // A folder someone else made (or a link in its place) is never used.
  if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return {};
  // Group and other bits are stripped: mode 0755 becomes 0700, while 0700 skips the chmod.
  if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) return {};
  return folder;
}

QString CodexScreenContextRequestRunner::writeExclusive(const QString& path, const QByteArray& data) {
  const QByteArray native = QFile::encodeName(path);
  // O_CREAT with O_EXCL fails if anything already exists at the path, O_NOFOLLOW refuses a final
  // symlink, and 0600 keeps the file to its owner. The function returns an empty string on success
  // and the error text otherwise.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return systemError(errno);
  qsizetype written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
    // An interrupted write is retried with the same remaining range.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write is reported as EIO, so the loop cannot spin forever.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(native.constData());
      return systemError(error);
    }
    written += n;
  }
  // close can report a delayed write error, so the file is removed in that case too.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(native.constData());
    return systemError(error);
  }
  return {};
}

Task<WorkspaceCommandResult> CodexScreenContextRequestRunner::run(QString prompt, std::optional<QString> workspacePath,
                                                                  RunTurn runTurn, std::stop_token token) const {
  // A path of only whitespace counts as no workspace.
  const QString path = workspacePath ? text::trimmed(*workspacePath) : QString();
  if (path.isEmpty()) co_return WorkspaceCommandResult{QStringLiteral("No workspace selected."), Status::missingWorkspace};
  if (!QFileInfo(path).isDir()) {
    co_return WorkspaceCommandResult{QStringLiteral("Workspace path is not a valid directory: ") + path, Status::failed};
  }
  // When isCancelled is set it replaces the token check entirely.
  auto stopped = [this, token] { return isCancelled ? isCancelled() : token.stop_requested(); };

  CursorScreenCapturing::JpegCapture captured;
  if (captureCursorScreen) {
    std::stop_token captureToken = token;
    captured = co_await captureCursorScreen(std::move(captureToken));
  } else {
    captured.errorDescription = QStringLiteral("no screen capture is available.");
  }
  // Checked before the capture result, so a cancelled capture reports cancellation rather than
  // failure.
  if (stopped()) co_return cancelled();
  if (!captured.capture) {
    if (!captured.errorDescription.isEmpty()) {
      co_return WorkspaceCommandResult{QStringLiteral("Screen capture failed: ") + captured.errorDescription,
                                       Status::failed};
    }
    co_return WorkspaceCommandResult{QStringLiteral("Screen capture failed: no screen image was captured."),
                                     Status::failed};
  }
  if (captured.capture->imageData.isEmpty()) {
    co_return WorkspaceCommandResult{QStringLiteral("Screen capture failed: no screen image was captured."),
                                     Status::failed};
  }

  QString imagePath;
  // A supplied path skips the private-folder creation and its ownership checks.
  if (makeTemporaryImagePath) {
    imagePath = makeTemporaryImagePath();
  } else {
    const QString folder = privateImageFolder();
    if (folder.isEmpty()) {
      co_return WorkspaceCommandResult{QStringLiteral("Screen capture failed: no private folder for the image."),
                                       Status::failed};
    }
    // Yields kestrin-screen-<UUID in upper case>.jpg; a fresh UUID each run keeps the exclusive
    // create from meeting an earlier file.
    imagePath = QDir(folder).filePath(QStringLiteral("kestrin-screen-") +
                                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                      QStringLiteral(".jpg"));
  }
  if (stopped()) co_return cancelled();

  const QString error = writeImage ? writeImage(imagePath, captured.capture->imageData)
                                   : writeExclusive(imagePath, captured.capture->imageData);
  if (!error.isEmpty()) {
    co_return WorkspaceCommandResult{QStringLiteral("Screen capture failed: ") + error, Status::failed};
  }
  // The image exists now, so cancelling here must remove it.
  if (stopped()) {
    removeQuietly(imagePath);
    co_return cancelled();
  }
  WorkspaceCommandResult result;
  if (runTurn) {
    QString turnPrompt = prompt;
    // A copy goes to the turn so that imagePath stays usable for the removal below.
    QString turnImage = imagePath;
    std::stop_token turnToken = token;
    result = co_await runTurn(std::move(turnPrompt), std::move(turnImage), std::move(turnToken));
  } else {
    // Without runTurn the request fails, and the image written above is still removed.
    result = WorkspaceCommandResult{QStringLiteral("CompanionManager is no longer available."), Status::failed};
  }
  // The turn removes its image; a turn that never started (or failed to) must not leave it.
  removeQuietly(imagePath);
  co_return result;
}

}  // namespace kestrin
