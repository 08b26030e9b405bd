// The session store with the pinned Codex CLI, offline against the loopback mock model: the
// handshake and thread start with our tool list and instructions, one turn on the live thread,
// then a drop that ends the child.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/session/CodexAppServerTransportFactory.h"
#include "support/TaskOutcome.h"
#include "platform/process/ChildProcess.h"

using namespace kestrin;
using namespace std::chrono_literals;
using nlohmann::json;
using Store = CodexAppServerSessionStore;

namespace {

// Wraps the given properties in an object schema that rejects any other key, converts it with
// fromJSON and dereferences the result; "kestrin" fills the spec's second field for every tool.
// For example, properties {"app": string} give a schema whose only allowed key is "app".
CodexAppServerDynamicToolSpec tool(const std::string& name, const std::string& description, const json& properties) {
  const json schema{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
  return {name, "kestrin", description, *CodexAppServerJSONValue::fromJSON(schema)};
}

// Six flat tools shaped like the ones the desktop offers.
std::vector<CodexAppServerDynamicToolSpec> desktopTools() {
  // Every property of every tool is a plain string; tools built with json::object() take no
  // arguments at all.
  const json text{{"type", "string"}};
  return {
      tool("foreground_app", "Returns the frontmost application and its window title.", json::object()),
      tool("desktop_snapshot", "Returns the accessibility tree of an application as indented text.", {{"app", text}}),
      tool("desktop_action", "Performs an action on an element of the last snapshot.", {{"element", text}, {"action", text}}),
      tool("set_text", "Replaces or appends the text of an element.", {{"element", text}, {"text", text}, {"mode", text}}),
      tool("screenshot", "Captures the screen under the cursor as a PNG image.", json::object()),
      tool("memory_write", "Stores a fact the user asked to remember.", {{"text", text}}),
  };
}

}  // namespace

TEST(SessionStoreWithCodex, StartsAThreadRunsATurnAndEndsTheChildOnADrop) {
  // The source folder is needed to find the offline launcher script, and the mock model appends
  // each request it gets to model.jsonl in a temporary folder, which the test searches after the
  // turn.
  const char* source = std::getenv("KESTRIN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string modelLog = dir.filePath("model.jsonl").toStdString();

  CodexAppServerTransportFactory::Options options;
  // A shell script under the source tree is started in place of a Codex executable.
  options.codexExecutable = QString::fromUtf8(source) + "/scripts/run-codex-offline.sh";
  EnvironmentMap environment = currentEnvironment();
  // The log path goes into a copy of the current environment, so the child and the mock model it
  // reaches receive it.
  environment.insert("KESTRIN_MOCK_MODEL_LOG", QString::fromStdString(modelLog));
  options.environment = environment;
  const MemoryDefaultsStore defaults;
  Store store(CodexAppServerTransportFactory::standard(FileProbe::local(), defaults, options));

  // Filled by the ready callback, so the test can later watch this very child exit after the drop.
  std::shared_ptr<CodexAppServerStdioTransport> child;
  auto trace = std::make_shared<CodexAppServerTraceBuffer>();
  const std::string cwd = dir.path().toStdString();
  // The marker is what the test looks for in the model log to prove the instructions got through.
  const std::string instructions = "Answer in one short sentence. Marker 7f3c.";
  // Starting Codex and its handshake takes a second or two; a minute only guards against a hang.
  auto outcome = test::finish(
      store.ensureSession(cwd, desktopTools(), [&](const std::string&) { return std::optional<std::string>(instructions); },
                          json::object(), trace, {},
                          [&](const Store::Transport& t) { child = std::dynamic_pointer_cast<CodexAppServerStdioTransport>(t); }),
      60s);
  ASSERT_TRUE(outcome->done);
  // A failed set-up is rethrown only to read its message, and the trace's diagnostic suffix is
  // added so the failure shows what was exchanged.
  if (outcome->error) {
    try {
      std::rethrow_exception(outcome->error);
    } catch (const std::exception& e) {
      FAIL() << e.what() << trace->diagnosticSuffix();
    }
  }
  const Store::LiveSession live = *outcome->value;
  EXPECT_FALSE(live.threadID.empty());
  // The first connection of a new store carries token 1.
  EXPECT_EQ(live.connectionToken, 1u);
  ASSERT_TRUE(child);
  const auto lines = trace->lines();
  // The handshake leaves at least five trace lines; the first is initialize with id 1 and the last
  // is the thread-started reply to id 2, naming the thread.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "outbound initialize#1");
  EXPECT_EQ(lines.back(), "inbound threadStarted#2:" + live.threadID);

  // One turn on the live thread, so the model request shows what the thread was started with.
  const std::int64_t turnID = store.nextRequestID();
  // The handshake used ids 1 and 2, so the first turn gets 3.
  EXPECT_EQ(turnID, 3);
  // The turn is sent straight on the transport, past the store, with the thread id and folder from
  // the live session.
  live.transport->send(CodexAppServerProtocol::encodeLine(
      CodexAppServerProtocol::turnStartRequest(turnID, live.threadID, "hello session", cwd, std::nullopt, {})));
  std::string status;
  // Lines are read until a turn-completed event gives a non-empty status; each read has its own
  // minute, and any Error event fails the test at once with the offending line.
  while (status.empty()) {
    auto read = test::finish(live.transport->nextLine({}), 60s);
    ASSERT_TRUE(read->done && !read->error && read->value && read->value->isLine()) << "the agent's output ended or stalled";
    const auto event = CodexAppServerProtocol::parseInboundLine(read->value->line);
    if (const auto* completed = event.get<CodexAppServerInboundEvent::TurnCompleted>()) status = completed->status;
    ASSERT_FALSE(event.get<CodexAppServerInboundEvent::Error>()) << read->value->line;
  }
  EXPECT_EQ(status, "completed");
  // The whole model log is read into one string; finding the marker and each tool's "name": "x"
  // entry there proves that thread start carried the instructions and all six tools to the model.
  std::ifstream in(modelLog);
  std::stringstream model;
  model << in.rdbuf();
  EXPECT_NE(model.str().find("Marker 7f3c"), std::string::npos) << "the developer instructions did not reach the model";
  for (const auto& spec : desktopTools())
    EXPECT_NE(model.str().find("\"name\": \"" + spec.name + "\""), std::string::npos)
        << spec.name << " was not offered to the model";

  // A drop closes the child's input and asks it once to terminate; Codex saves and exits.
  const auto dropped = std::chrono::steady_clock::now();
  // The drop is timed from here; the child gets up to 20 s to exit, and the time it took is
  // printed only for information.
  store.invalidate();
  ASSERT_TRUE(test::runUntil([&] { return child->hasExited(); }, 20s));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
  std::cout << "codex child exited " << took.count() << " ms after the drop\n";
  // The last reference to the transport is released so the count of children still being reaped
  // can fall to zero.
  child.reset();
  EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 10s));
}
