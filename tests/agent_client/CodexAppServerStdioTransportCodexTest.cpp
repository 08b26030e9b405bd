// The stdio transport carrying a real conversation with the pinned Codex CLI, offline against
// the loopback mock model (scripts/run-codex-offline.sh): handshake, one turn, then terminate.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "support/TaskOutcome.h"
#include "platform/process/ChildProcess.h"

using namespace kestrin;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Reads lines until one satisfies done; fails the test on end of stream or a stall.
json readUntil(CodexAppServerStdioTransport& transport, const std::function<bool(const json&)>& done,
               std::string* deltas = nullptr) {
  // Each pass waits up to a minute for one line and skips messages that fail done; when deltas is
  // given, agent-message delta text is appended to it before the check.
  for (;;) {
    // Codex answers the mock within a second or two; a minute only guards against a hang.
    auto read = test::finish(transport.nextLine({}), 60s);
    // A read that didn't finish, failed, or ended the stream stops the loop with an empty json, so
    // the caller's checks fail instead of the test hanging.
    if (!read->done || read->error || !read->value || !read->value->isLine()) {
      ADD_FAILURE() << "the agent's output ended or stalled";
      return json();
    }
    // Parsing with exceptions off turns a non-JSON line into a discarded value, reported with its
    // raw text rather than aborting the test.
    json message = json::parse(read->value->line, nullptr, false);
    EXPECT_FALSE(message.is_discarded()) << read->value->line;
    if (deltas && message.value("method", "") == "item/agentMessage/delta")
      *deltas += message["params"].value("delta", "");
    if (done(message)) return message;
  }
}

}  // namespace

// The steps must run in order: initialize has to be answered before "initialized" and thread/start
// are sent, and turn/start needs the thread id from the thread/start reply.
TEST(StdioTransportWithCodex, CarriesAHandshakeAndATurnThenTerminates) {
  // KESTRIN_SOURCE_DIR locates the offline wrapper script; HOME, or "/" when unset, becomes the
  // working directory that is also sent as cwd.
  const char* source = std::getenv("KESTRIN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  CodexAppServerStdioTransport::Launch launch;
  launch.program = "bash";
  launch.arguments = {std::string(source) + "/scripts/run-codex-offline.sh", "app-server"};
  launch.workingDirectory = std::getenv("HOME") ? std::getenv("HOME") : "/";
  auto started = test::finish(CodexAppServerStdioTransport::start(launch, {}));
  ASSERT_TRUE(started->value && *started->value);
  auto& transport = **started->value;

  transport.send(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"kestrin","title":"Kestrin","version":"0.1.0"},"capabilities":{"experimentalApi":true}}})");
  // Matching on the id skips any notifications that arrive before the reply.
  json init = readUntil(transport, [](const json& m) { return m.value("id", json()) == 1; });
  EXPECT_TRUE(init.contains("result"));
  transport.send(R"({"method":"initialized"})");
  transport.send(json{{"id", 2},
                      {"method", "thread/start"},
                      {"params",
                       {{"cwd", launch.workingDirectory},
                        {"approvalsReviewer", "user"},
                        {"developerInstructions", "Answer briefly."},
                        {"dynamicTools", json::array({{{"name", "foreground_app"},
                                                       {"namespace", "kestrin"},
                                                       {"description", "Returns the frontmost app."},
                                                       {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}}})}}}}
                     .dump());
  json thread = readUntil(transport, [](const json& m) { return m.value("id", json()) == 2; });
  ASSERT_TRUE(thread["result"]["thread"]["id"].is_string()) << thread.dump();
  const std::string threadId = thread["result"]["thread"]["id"];

  transport.send(json{{"id", 3},
                      {"method", "turn/start"},
                      {"params",
                       {{"threadId", threadId},
                        {"cwd", launch.workingDirectory},
                        {"input", json::array({{{"type", "text"}, {"text", "hello over stdio"}, {"text_elements", json::array()}}})}}}}
                     .dump());
  std::string deltas;
  // The expected deltas show the mock model answering with "Echo: " followed by the text sent,
  // delivered in pieces that are joined here.
  json completed = readUntil(transport, [](const json& m) { return m.value("method", "") == "turn/completed"; }, &deltas);
  EXPECT_EQ(completed["params"]["turn"]["status"], "completed");
  EXPECT_EQ(deltas, "Echo: hello over stdio");

  // Terminate, then wait for the child to exit; releasing the transport afterwards hands it to the
  // reaper, whose count must drain to zero so no process outlives the test.
  transport.terminate();
  EXPECT_TRUE(test::runUntil([&] { return transport.hasExited(); }, 20s));
  started->value->reset();
  EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 10s));
}
