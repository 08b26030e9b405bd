// The tool descriptions the agent is offered, checked against the pinned Codex CLI: a real thread start
// that carries them succeeds offline (against the loopback mock model), and calls of them made
// by the model reach the suites and their answers reach the model.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FakeDesktopActionExecutor.h"
#include "agent_client/turns/CodexAppServerExecutor.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"
#include "agent_tools/tools/CodexAppServerMemoryToolSuite.h"
#include "core/stores/KestrinMemoryStore.h"
#include "fakes/agent_client/RecordingTransport.h"
#include "platform/process/ChildProcess.h"
#include "support/Spawn.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::RecordingTransport;

using json = nlohmann::json;
using namespace std::chrono_literals;
using Status = WorkspaceCommandResultStatus;

// Every tool description the agent is offered, in the order a thread start lists them.
std::vector<CodexAppServerDynamicToolSpec> offeredToolSpecs() {
  // The foreground tool comes first, then the desktop suite, then the memory suite. The
  // thread/start check below compares its count against this same list.
  std::vector<CodexAppServerDynamicToolSpec> specs{CodexAppServerDesktopForegroundTool::spec()};
  for (auto& spec : CodexAppServerDesktopToolSuite::toolSpecs()) specs.push_back(std::move(spec));
  for (auto& spec : CodexAppServerMemoryToolSuite::toolSpecs()) specs.push_back(std::move(spec));
  return specs;
}

// startCodex is declared before the class so SetUp's transport lambda can name it. It is defined
// after the class because it reads test->dir, which needs the complete type.
class ToolsCodexTest;
Task<CodexAppServerSessionStore::Transport> startCodex(ToolsCodexTest* test, std::stop_token token);

class ToolsCodexTest : public ::testing::Test {
 public:
  // Holds the raw JSON lines the client sent to Codex, appended by the recording transport and
  // scanned by the test for thread/start.
  QTemporaryDir dir;
  std::vector<std::string> sent;
  // The same fake desktop is passed to the desktop suite on every call, so the test can set its
  // answers and read its recorded calls.
  std::shared_ptr<test::FakeDesktopActionExecutor> desktop = std::make_shared<test::FakeDesktopActionExecutor>();
  std::unique_ptr<KestrinMemoryStore> memory;
  std::unique_ptr<CodexAppServerExecutor> executor;

  // What the coordinator's tool handler does: memory_write to its suite, everything else to the
  // desktop suite.
  static Task<CodexAppServerDynamicToolCallResult> callTool(ToolsCodexTest* test,
                                                           CodexAppServerDynamicToolCallRequest request,
                                                           std::stop_token token) {
    // Only memory_write in the "kestrin" namespace goes to the memory suite. Any other call,
    // whatever its name, goes to the desktop suite.
    if (request.toolNamespace == "kestrin" && request.tool == "memory_write")
      co_return CodexAppServerMemoryToolSuite::handle(request, *test->memory, test->dir.path());
    CodexAppServerDynamicToolCallResult result =
        co_await CodexAppServerDesktopToolSuite::handle(std::move(request), test->desktop, token);
    co_return result;
  }

  // The environment variables are set before the executor exists, so the Codex it spawns writes
  // the mock model log and its stderr into the temporary folder.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    memory = std::make_unique<KestrinMemoryStore>(dir.path() + "/Kestrin/memory");
    ::setenv("KESTRIN_MOCK_MODEL_LOG", path("model.log").c_str(), 1);
    ::setenv("KESTRIN_CODEX_STDERR", path("codex.stderr").c_str(), 1);
    CodexAppServerExecutor::Options o;
    // A real turn against the mock takes a second or two; this only guards against a hang.
    o.turnTimeout = 90s;
    o.makeTransport = [this](std::stop_token token) { return startCodex(this, token); };
    // The resolver returns the same list the test checks against, so any change in the offered
    // tools shows up in both places.
    o.dynamicToolSpecsResolver = [] { return offeredToolSpecs(); };
    o.developerInstructionsResolver = [](const std::string&) { return std::optional<std::string>("Answer briefly."); };
    o.dynamicToolHandler = [this](CodexAppServerDynamicToolCallRequest r, std::stop_token t) {
      return callTool(this, std::move(r), t);
    };
    executor = std::make_unique<CodexAppServerExecutor>(std::move(o));
  }

  // The session is invalidated and the executor destroyed before spawned processes are torn down.
  // The wait of up to 20 s then fails the test if a Codex child was never reaped.
  void TearDown() override {
    executor->invalidateSession();
    executor.reset();
    destroyAllSpawned();
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 20s))
        << "the agent outlived the test";
    ::unsetenv("KESTRIN_MOCK_MODEL_LOG");
    ::unsetenv("KESTRIN_CODEX_STDERR");
  }

  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
  // A file that cannot be opened reads as an empty string, so searches in it simply find nothing.
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Each prompt is its own turn run in the temporary folder. The 120 s wait is longer than the 90
  // s turn timeout, so the executor's own timeout ends a stuck turn first. If no value arrives, a
  // failed "(not finished)" result makes the comparison fail instead of crashing.
  WorkspaceCommandResult run(const std::string& prompt) {
    CodexAppServerTurnRequest request;
    request.prompt = prompt;
    request.cwd = dir.path().toStdString();
    auto out = test::finish(executor->runTurn(std::move(request)), 120s);
    EXPECT_TRUE(out->done) << "the turn never ended";
    const auto result = out->value.value_or(WorkspaceCommandResult{"(not finished)", Status::failed});
    if (result.status != Status::succeeded)
      std::cerr << "turn '" << prompt << "': " << result.summary.toStdString() << "\nCodex said:\n"
                << read(path("codex.stderr")) << "\n";
    return result;
  }
};

Task<CodexAppServerSessionStore::Transport> startCodex(ToolsCodexTest* test, std::stop_token token) {
  return test::startRecordingOfflineCodex(test->dir.path().toStdString(), &test->sent, std::move(token));
}

TEST_F(ToolsCodexTest, CodexAcceptsTheToolSpecsAndTheirCalls) {
  // The thread starts with every description, and the model is offered each of them.
  EXPECT_EQ(run("hello tools"), (WorkspaceCommandResult{"Echo: hello tools", Status::succeeded}));
  // If more than one thread/start was sent, the last one is kept.
  json threadStart;
  for (const auto& line : sent) {
    const json message = json::parse(line);
    if (message.value("method", "") == "thread/start") threadStart = message;
  }
  ASSERT_TRUE(threadStart.is_object()) << "no thread/start was sent";
  const auto specs = offeredToolSpecs();
  ASSERT_EQ(threadStart["params"]["dynamicTools"].size(), specs.size());
  const std::string model = read(path("model.log"));
  for (const auto& spec : specs)
    EXPECT_NE(model.find("\"name\": \"" + spec.name + "\""), std::string::npos) << spec.name << " was not offered";
  EXPECT_NE(model.find("showMenu"), std::string::npos) << "the action enum did not reach the model";

  // Calls the model makes reach the suites; their answers, failures too, reach the model.
  EXPECT_EQ(run(R"(tool desktop_action {"elementId": " e2 ", "action": "press"})"),
            (WorkspaceCommandResult{"Tool said: ok", Status::succeeded}));
  // The missing "text" argument makes the suite fail the call. Its message still reaches the
  // model, and the turn itself succeeds.
  EXPECT_EQ(run(R"(tool set_text {"elementId": "e2"})"),
            (WorkspaceCommandResult{"Tool said: set_text requires text as a string.", Status::succeeded}));
  EXPECT_EQ(run(R"(tool desktop_snapshot {"app": "Text Editor"})"),
            (WorkspaceCommandResult{"Tool said: [e1] AXApplication", Status::succeeded}));
  // A 2x2 red PNG: the agent decodes what it is given and drops what is not a picture.
  desktop->screenshotResult = QByteArray(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02"
      "\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x10"
      "\x0a\x00\x1f\xee\x03\xfd\x8b\x5f\x14\xd4\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      73);
  // The screenshot result set above replaces the fake's default bytes for this call only.
  EXPECT_EQ(run("tool screenshot {}").status, Status::succeeded);
  const std::string withImage = read(path("model.log"));
  EXPECT_EQ(withImage.find("could not be processed"), std::string::npos) << "the agent refused the screenshot";
  EXPECT_NE(withImage.find("\"image_url\": \"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4"
                           "nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==\""),
            std::string::npos)
      << "the screenshot did not reach the model as an image";
  // The call list has no set_text entry, because the call without text never reached the executor.
  // The padded " e2 " arrives as 'e2'.
  EXPECT_EQ(desktop->calls, (QStringList{"perform press 'e2'", "snapshot 'Text Editor'", "screenshot"}));

  EXPECT_EQ(run(R"(tool memory_write {"file": "profile", "content": "Likes tea."})"),
            (WorkspaceCommandResult{"Tool said: Memory updated.", Status::succeeded}));
  // The memory store persists the content; loading the profile afterwards returns exactly what the
  // tool wrote.
  EXPECT_EQ(memory->loadProfile(), "Likes tea.");
}

}  // namespace
}  // namespace kestrin
