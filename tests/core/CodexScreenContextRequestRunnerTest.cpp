// The screen question's runner: every way out of it, each checked for the result and for the
// temporary image it must not leave behind; and the private folder the images go to.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/requests/CodexScreenContextRequestRunner.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {
namespace {

using Status = WorkspaceCommandResultStatus;
using Jpeg = CursorScreenCapturing::JpegCapture;

// A successful capture of the given bytes, labelled and marked as the cursor's screen, with an
// empty error text.
Jpeg jpeg(QByteArray data) {
  CompanionScreenCapture capture;
  capture.imageData = std::move(data);
  capture.label = QStringLiteral("user's screen (cursor is here)");
  capture.isCursorScreen = true;
  return Jpeg{capture, {}};
}

// What the fake turn saw: the prompt, the image path, the bytes and permission bits of the file at
// that moment, and how often it ran.
struct TurnSeen {
  QString prompt;
  QString imagePath;
  QByteArray imageData;
  int mode = 0;
  int calls = 0;
};

// Reads the image while the turn runs, since the runner removes it afterwards, so the test can
// check the written bytes and mode; it always answers success with a fixed summary.
Task<WorkspaceCommandResult> fakeTurn(std::shared_ptr<TurnSeen> seen, QString prompt, QString imagePath) {
  seen->calls++;
  seen->prompt = prompt;
  seen->imagePath = imagePath;
  QFile f(imagePath);
  if (f.open(QIODevice::ReadOnly)) seen->imageData = f.readAll();
  struct stat info {};
  if (::stat(QFile::encodeName(imagePath).constData(), &info) == 0) seen->mode = info.st_mode & 0777;
  co_return WorkspaceCommandResult{QStringLiteral("It shows a terminal."), Status::succeeded};
}

Task<Jpeg> capturedNow(Jpeg value) { co_return value; }

// Where the test sets the cancellation flag: inside the capture hook, when the runner asks for an
// image path, or just after the image is written.
enum class CancelAt { never, duringCapture, afterCapture, afterWrite };

struct Case {
  const char* name;
  const char* workspace;  // "<dir>" the temp folder, "<file>" a file in it
  std::optional<Jpeg> capture;
  CancelAt cancelAt;
  bool unwritablePath;
  WorkspaceCommandResult expected;
  bool turnRuns;
};

// Each case runs with its own workspace and image folders, so an image left by one case cannot be
// counted against another.
TEST(CodexScreenContextRequestRunnerTest, EveryWayOutLeavesNoImage) {
  const QByteArray image("\xFF\xD8\xFF\xE0 jpeg bytes", 16);
  const Case cases[] = {
      {"blank workspace", "   ", jpeg(image), CancelAt::never, false,
       {"No workspace selected.", Status::missingWorkspace}, false},
      {"no workspace", nullptr, jpeg(image), CancelAt::never, false,
       {"No workspace selected.", Status::missingWorkspace}, false},
      {"workspace is a file", "<file>", jpeg(image), CancelAt::never, false,
       {"Workspace path is not a valid directory: <file>", Status::failed}, false},
      {"capture fails", "<dir>", Jpeg{std::nullopt, QStringLiteral("the display went away")}, CancelAt::never, false,
       {"Screen capture failed: the display went away", Status::failed}, false},
      {"capture gives nothing", "<dir>", Jpeg{}, CancelAt::never, false,
       {"Screen capture failed: no screen image was captured.", Status::failed}, false},
      {"capture gives no bytes", "<dir>", jpeg(QByteArray()), CancelAt::never, false,
       {"Screen capture failed: no screen image was captured.", Status::failed}, false},
      {"cancelled during the capture", "<dir>", jpeg(image), CancelAt::duringCapture, false,
       {"Screen capture cancelled.", Status::cancelled}, false},
      {"cancelled after the capture", "<dir>", jpeg(image), CancelAt::afterCapture, false,
       {"Screen capture cancelled.", Status::cancelled}, false},
      {"cancelled after the write", "<dir>", jpeg(image), CancelAt::afterWrite, false,
       {"Screen capture cancelled.", Status::cancelled}, false},
      {"write fails", "<dir>", jpeg(image), CancelAt::never, true,
       {"Screen capture failed: No such file or directory", Status::failed}, false},
      {"success", "<dir>", jpeg(image), CancelAt::never, false,
       {"It shows a terminal.", Status::succeeded}, true},
  };
  for (const Case& c : cases) {
    QTemporaryDir workspace;
    QTemporaryDir images;
    const QString file = workspace.filePath(QStringLiteral("notes.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    std::optional<QString> path;
    if (c.workspace) {
      path = QString::fromUtf8(c.workspace);
      path->replace(QStringLiteral("<dir>"), workspace.path());
      path->replace(QStringLiteral("<file>"), file);
    }

    bool cancelled = false;
    int captures = 0;
    CodexScreenContextRequestRunner runner;
    const std::optional<Jpeg> capture = c.capture;
    const CancelAt cancelAt = c.cancelAt;
    // Setting the flag inside the capture makes the runner see cancellation as soon as the capture
    // returns, before any path is asked for.
    runner.captureCursorScreen = [&, capture, cancelAt](std::stop_token) {
      ++captures;
      if (cancelAt == CancelAt::duringCapture) cancelled = true;
      return capturedNow(*capture);
    };
    runner.isCancelled = [&] { return cancelled; };
    // The path is asked for after the capture and before the write, which is where afterCapture
    // cancels; the unwritable path names a file in a folder that does not exist, so the write
    // fails with "No such file or directory".
    runner.makeTemporaryImagePath = [&, cancelAt] {
      if (cancelAt == CancelAt::afterCapture) cancelled = true;
      return c.unwritablePath ? images.filePath(QStringLiteral("missing/kestrin-screen-1.jpg"))
                              : images.filePath(QStringLiteral("kestrin-screen-1.jpg"));
    };
    // Wraps the real exclusive write; for afterWrite it first checks the file exists and then
    // cancels, so the runner has to remove an image it already wrote.
    runner.writeImage = [&, cancelAt](const QString& p, const QByteArray& data) {
      const QString error = CodexScreenContextRequestRunner::writeExclusive(p, data);
      if (cancelAt == CancelAt::afterWrite) {
        EXPECT_TRUE(QFile::exists(p)) << c.name;
        cancelled = true;
      }
      return error;
    };
    auto seen = std::make_shared<TurnSeen>();
    // The stop token passed is empty, so in these cases cancellation comes only through the
    // isCancelled hook.
    auto out = finish(runner.run(QStringLiteral("what is on my screen"), path,
                                 [seen](QString prompt, QString image, std::stop_token) {
                                   return fakeTurn(seen, std::move(prompt), std::move(image));
                                 },
                                 {}));
    ASSERT_TRUE(out->value) << c.name;
    WorkspaceCommandResult expected = c.expected;
    expected.summary.replace(QStringLiteral("<file>"), file);
    EXPECT_EQ(*out->value, expected) << c.name << ": " << out->value->summary.toStdString();
    EXPECT_EQ(seen->calls, c.turnRuns ? 1 : 0) << c.name;
    EXPECT_EQ(captures, path && !path->trimmed().isEmpty() && path != file ? 1 : 0) << c.name;
    if (c.turnRuns) {
      EXPECT_EQ(seen->prompt, QStringLiteral("what is on my screen"));
      EXPECT_EQ(seen->imagePath, images.filePath(QStringLiteral("kestrin-screen-1.jpg")));
      EXPECT_EQ(seen->imageData, image);
      // 0600 lets only the owner read and write the image while the turn uses it.
      EXPECT_EQ(seen->mode, 0600);
    }
    // Every case, success included, must leave the image folder empty, so the image is removed
    // after the turn as well.
    EXPECT_TRUE(QDir(images.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty())
        << c.name << ": an image was left behind";
  }
}

// No isCancelled hook is set and the token is already stopped: the result is cancelled and nothing
// is written, so the default check reads the run's token.
TEST(CodexScreenContextRequestRunnerTest, TheDefaultCancellationIsTheRunsToken) {
  QTemporaryDir workspace, images;
  CodexScreenContextRequestRunner runner;
  runner.captureCursorScreen = [](std::stop_token) { return capturedNow(jpeg(QByteArray("x"))); };
  runner.makeTemporaryImagePath = [&] { return images.filePath(QStringLiteral("kestrin-screen-2.jpg")); };
  std::stop_source stop;
  stop.request_stop();
  auto out = finish(runner.run(QStringLiteral("q"), workspace.path(), {}, stop.get_token()));
  ASSERT_TRUE(out->value);
  EXPECT_EQ(*out->value, (WorkspaceCommandResult{"Screen capture cancelled.", Status::cancelled}));
  EXPECT_TRUE(QDir(images.path()).isEmpty());
}

// The path handed out already exists: the exclusive write fails with "File exists", and the
// cleanup leaves the file and its content alone.
TEST(CodexScreenContextRequestRunnerTest, AnExistingFileIsNeverOverwrittenNorRemoved) {
  QTemporaryDir workspace, images;
  const QString taken = images.filePath(QStringLiteral("kestrin-screen-3.jpg"));
  {
    QFile f(taken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("someone else's");
  }
  CodexScreenContextRequestRunner runner;
  runner.captureCursorScreen = [](std::stop_token) { return capturedNow(jpeg(QByteArray("x"))); };
  runner.makeTemporaryImagePath = [&] { return taken; };
  auto out = finish(runner.run(QStringLiteral("q"), workspace.path(), {}, {}));
  ASSERT_TRUE(out->value);
  EXPECT_EQ(*out->value, (WorkspaceCommandResult{"Screen capture failed: File exists", Status::failed}));
  QFile f(taken);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("someone else's"));
}

// The folder is named kestrin-screens under XDG_RUNTIME_DIR, which the test points at a temporary
// folder and restores at the end.
TEST(CodexScreenContextRequestRunnerTest, PrivateFolderUnderTheRuntimeFolder) {
  QTemporaryDir runtime;
  const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  const QString expected = runtime.filePath(QStringLiteral("kestrin-screens"));
  struct stat info {};

  // Made 0700 when missing.
  EXPECT_EQ(CodexScreenContextRequestRunner::privateImageFolder(), expected);
  ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);

  // Ours but opened up: closed again.
  ::chmod(QFile::encodeName(expected).constData(), 0755);
  EXPECT_EQ(CodexScreenContextRequestRunner::privateImageFolder(), expected);
  ::stat(QFile::encodeName(expected).constData(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700);

  // A link in its place is never followed.
  QDir(expected).removeRecursively();
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path(), expected));
  // A symbolic link under the folder's name yields an empty path instead of the link's target.
  EXPECT_EQ(CodexScreenContextRequestRunner::privateImageFolder(), QString());

  // An empty previous value, whether unset or set empty, ends up unset.
  if (previous.isEmpty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", previous);
  }
}

}  // namespace
}  // namespace kestrin::test
