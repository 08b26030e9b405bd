// memory_write: every reply text in the order the handler checks for them against a recording
// store, and the tool writing through the real memory store on disk.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent_tools/tools/CodexAppServerMemoryToolSuite.h"
#include "core/stores/KestrinMemoryStore.h"
#include "support/FileHelpers.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

using Result = CodexAppServerDynamicToolCallResult;

// A KestrinMemoryWriting fake that records each write as one line, then answers success, or
// failure carrying failWith's text when that is set.
class RecordingMemoryStore final : public KestrinMemoryWriting {
 public:
  // "profile 'text'", "volatile 'text' '/path'" or "volatile 'text' <default>".
  QStringList writes;
  // When set, each write is still recorded before it reports failure with this text.
  std::optional<QString> failWith;

  KestrinMemoryWriteResult writeProfile(const QString& content) override {
    writes << QStringLiteral("profile '%1'").arg(content);
    return answer();
  }
  // A given workspace path is quoted, and a missing one shows as <default>. This keeps the two
  // cases apart in writes.
  KestrinMemoryWriteResult writeVolatile(const QString& content, const std::optional<QString>& workspacePath) override {
    writes << QStringLiteral("volatile '%1' %2")
                  .arg(content, workspacePath ? QLatin1Char('\'') + *workspacePath + QLatin1Char('\'')
                                              : QStringLiteral("<default>"));
    return answer();
  }

 private:
  KestrinMemoryWriteResult answer() const {
    return failWith ? KestrinMemoryWriteResult::failure(*failWith) : KestrinMemoryWriteResult::success();
  }
};

// Same request builder as the desktop test, but requestID and callID are left unset. The arguments
// must still be valid JSON.
CodexAppServerDynamicToolCallRequest call(std::optional<std::string> ns, std::string tool, const char* arguments) {
  CodexAppServerDynamicToolCallRequest request;
  request.toolNamespace = std::move(ns);
  request.tool = std::move(tool);
  request.arguments = CodexAppServerJSONValue::from(nlohmann::json::parse(arguments));
  return request;
}

constexpr const char* kArgs = "memory_write arguments must be an object with file and content.";
constexpr const char* kFile = "memory_write requires file to be profile or volatile.";
constexpr const char* kContent = "memory_write requires content as a string.";
// This text differs from kFile: it is for a file value that is a string but not an accepted name.
constexpr const char* kBadFile = "memory_write file must be profile or volatile.";

// Checks run in this order: tool and namespace together, then arguments as an object, then file as
// a string, then content as a string, then the file's value. A wrong namespace gets the plain
// unsupported-tool text with the namespace prefixed when present. The file's value is matched
// exactly, with no trimming and case-sensitive.
TEST(MemoryToolSuite, RepliesInTheOrderTheChecksRun) {
  struct Case {
    std::optional<std::string> ns;
    const char* tool;
    const char* arguments;
    bool success;
    const char* text;
    const char* write;  // nullptr: nothing may be written
  };
  const std::optional<std::string> k = "kestrin";
  const Case cases[] = {
      {std::nullopt, "memory_write", R"({"file": "profile", "content": "x"})", false,
       "Unsupported dynamic tool: memory_write", nullptr},
      {"Kestrin", "memory_write", R"({"file": "profile", "content": "x"})", false,
       "Unsupported dynamic tool: Kestrin.memory_write", nullptr},
      {k, "memory_read", R"({"file": "profile", "content": "x"})", false, "Unsupported dynamic tool: kestrin.memory_read",
       nullptr},
      {k, "memory_write", R"(null)", false, kArgs, nullptr},
      {k, "memory_write", R"(["profile", "x"])", false, kArgs, nullptr},
      {k, "memory_write", R"("profile")", false, kArgs, nullptr},
      {k, "memory_write", R"({})", false, kFile, nullptr},
      {k, "memory_write", R"({"file": 1, "content": "x"})", false, kFile, nullptr},
      {k, "memory_write", R"({"file": null, "content": "x"})", false, kFile, nullptr},
      {k, "memory_write", R"({"content": "x"})", false, kFile, nullptr},
      {k, "memory_write", R"({"file": "profile"})", false, kContent, nullptr},
      {k, "memory_write", R"({"file": "profile", "content": 3})", false, kContent, nullptr},
      {k, "memory_write", R"({"file": "volatile", "content": null})", false, kContent, nullptr},
      // A bad file name without content reports the content first.
      {k, "memory_write", R"({"file": "notes"})", false, kContent, nullptr},
      {k, "memory_write", R"({"file": "Profile", "content": "x"})", false, kBadFile, nullptr},
      {k, "memory_write", R"({"file": " profile", "content": "x"})", false, kBadFile, nullptr},
      {k, "memory_write", R"({"file": "", "content": "x"})", false, kBadFile, nullptr},
      {k, "memory_write", R"({"file": "profile", "content": "Likes tea."})", true, "Memory updated.",
       "profile 'Likes tea.'"},
      {k, "memory_write", R"({"file": "profile", "content": ""})", true, "Memory updated.", "profile ''"},
      {k, "memory_write", R"({"file": "profile", "content": "  # Me\n\n- short  \n", "extra": true})", true,
       "Memory updated.", "profile '  # Me\n\n- short  \n'"},
      {k, "memory_write", R"({"file": "volatile", "content": "Parser work."})", true, "Memory updated.",
       "volatile 'Parser work.' '/home/u/project'"},
  };
  // Fresh store per row, and every call passes the workspace "/home/u/project". The volatile
  // success row shows that path reaching the store.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    RecordingMemoryStore store;
    const Result result =
        CodexAppServerMemoryToolSuite::handle(call(c.ns, c.tool, c.arguments), store, QStringLiteral("/home/u/project"));
    // The whole result is compared, so the reply must be exactly one item with this text.
    EXPECT_EQ(result, Result(c.success, c.text));
    // Content is stored as given, with spaces and newlines kept, and extra argument keys are
    // ignored.
    EXPECT_EQ(store.writes, c.write ? QStringList{QString::fromUtf8(c.write)} : QStringList{});
  }
}

// With no workspace, the handler passes std::nullopt through to writeVolatile.
TEST(MemoryToolSuite, VolatileWithoutAWorkspaceGoesToTheDefaultBucket) {
  RecordingMemoryStore store;
  EXPECT_EQ(CodexAppServerMemoryToolSuite::handle(call("kestrin", "memory_write", R"({"file": "volatile", "content": "v"})"),
                                                  store, std::nullopt),
            Result(true, "Memory updated."));
  EXPECT_EQ(store.writes, QStringList{QStringLiteral("volatile 'v' <default>")});
}

// A failed write is reported as "Memory could not be updated: " plus the store's own text, with
// success false.
TEST(MemoryToolSuite, AStoreFailureIsReportedWithItsText) {
  RecordingMemoryStore store;
  store.failWith = QStringLiteral("Could not create the folder /m: Permission denied");
  EXPECT_EQ(CodexAppServerMemoryToolSuite::handle(call("kestrin", "memory_write", R"({"file": "profile", "content": "p"})"),
                                                  store, std::nullopt),
            Result(false, "Memory could not be updated: Could not create the folder /m: Permission denied"));
}

// A real store rooted inside a temporary directory, so files written here go only under that
// directory.
TEST(MemoryToolSuite, WritesThroughTheRealMemoryStore) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  KestrinMemoryStore store(dir.path() + "/Kestrin/memory");
  const auto write = [&](const char* arguments, std::optional<QString> workspace) {
    return CodexAppServerMemoryToolSuite::handle(call("kestrin", "memory_write", arguments), store, workspace);
  };
  const Result updated(true, "Memory updated.");

  EXPECT_EQ(write(R"({"file": "profile", "content": "Prefers metric units."})", std::nullopt), updated);
  EXPECT_EQ(store.loadProfile(), "Prefers metric units.");
  EXPECT_EQ(write(R"({"file": "volatile", "content": "Before any thread."})", std::nullopt), updated);
  EXPECT_EQ(test::readBytes(store.volatilePath(std::nullopt)), "Before any thread.");
  // A volatile write with no workspace lands in workspaces/default/VOLATILE.md under the store
  // root.
  EXPECT_TRUE(store.volatilePath(std::nullopt).endsWith("/workspaces/default/VOLATILE.md"));
  EXPECT_EQ(write(R"({"file": "volatile", "content": "Parser work."})", QStringLiteral("/home/u/p")), updated);
  EXPECT_EQ(store.loadVolatile(QStringLiteral("/home/u/p")), "Parser work.");
  // Writing a workspace's volatile memory leaves the default one as it was.
  EXPECT_EQ(store.loadVolatile(std::nullopt), "Before any thread.");

  // Too much content is stored cut, and the agent still hears it was updated.
  const std::string big(20000, 'a');
  // 20000 'a' characters are more than the store keeps. The file ends up holding exactly
  // kMaximumFileBytes bytes, yet the reply still says updated.
  const std::string arguments = R"({"file": "profile", "content": ")" + big + "\"}";
  EXPECT_EQ(write(arguments.c_str(), std::nullopt), updated);
  EXPECT_EQ(test::readBytes(store.profilePath()).size(), KestrinMemoryStore::kMaximumFileBytes);

  // An empty file: written, and read back as no memory.
  EXPECT_EQ(write(R"({"file": "profile", "content": ""})", std::nullopt), updated);
  EXPECT_TRUE(QFileInfo::exists(store.profilePath()));
  EXPECT_EQ(test::readBytes(store.profilePath()), "");
  // The empty file exists on disk, but loadProfile reads it back as no memory.
  EXPECT_EQ(store.loadProfile(), std::nullopt);

  // A file where the workspaces folder should be: the store's own text reaches the agent.
  QTemporaryDir blocked;
  // A plain file sits where the workspaces folder belongs, so creating that folder fails.
  test::writeBytes(blocked.path() + "/Kestrin/memory/workspaces", "in the way");
  KestrinMemoryStore broken(blocked.path() + "/Kestrin/memory");
  // A second store on the blocked tree keeps the first store's files untouched. The reply must
  // hold the full blocked path and the store's reason.
  const Result failed = CodexAppServerMemoryToolSuite::handle(
      call("kestrin", "memory_write", R"({"file": "volatile", "content": "v"})"), broken, std::nullopt);
  EXPECT_FALSE(failed.success);
  ASSERT_EQ(failed.contentItems.size(), 1u);
  EXPECT_EQ(failed.contentItems[0].value,
            "Memory could not be updated: Could not create the folder " +
                (blocked.path() + "/Kestrin/memory/workspaces").toStdString() + ": a file is in the way.");
}

}  // namespace
}  // namespace kestrin
