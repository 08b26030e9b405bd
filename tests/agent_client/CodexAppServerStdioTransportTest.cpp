// The stdio transport against the scripted fake peer: real child processes, real pipes, real
// signals. Each test leaves no child behind: it terminates or waits for its child, and kills
// any grandchild the peer reports in its log.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "support/TaskOutcome.h"
#include "platform/process/ChildProcess.h"
#include "support/ManualClock.h"

using namespace kestrin;
using namespace std::chrono_literals;
using nlohmann::json;
using Read = CodexAppServerLineRead;
using Error = CodexAppServerStdioTransportError;

namespace {

class StdioTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  void TearDown() override {
    for (long pid : grandchildren()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Released transports hand their children to the reaper; every one must have exited.
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 10s));
  }

  std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

  // Writes the script and returns a launch of the fake peer that plays it.
  CodexAppServerStdioTransport::Launch launchFor(const json& script) {
    std::ofstream(path("script.json")) << script.dump();
    const char* fake = std::getenv("KESTRIN_FAKE_PEER");
    EXPECT_NE(fake, nullptr) << "KESTRIN_FAKE_PEER is not set";
    CodexAppServerStdioTransport::Launch launch;
    launch.program = fake ? fake : "";
    launch.arguments = {"app-server"};
    launch.workingDirectory = dir_.path().toStdString();
    launch.environment = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"KESTRIN_FAKE_PEER_SCRIPT", path("script.json")}};
    launch.clock = &clock_;
    return launch;
  }

  std::unique_ptr<CodexAppServerStdioTransport> startTransport(CodexAppServerStdioTransport::Launch launch) {
    auto started = test::finish(CodexAppServerStdioTransport::start(std::move(launch), {}));
    EXPECT_TRUE(started->done);
    if (started->error) std::rethrow_exception(started->error);
    return std::move(*started->value);
  }

  std::unique_ptr<CodexAppServerStdioTransport> startScript(const json& steps) { return startTransport(launchFor(steps)); }

  // Reads until end of stream or an error; returns the lines, and the error's description.
  static std::vector<std::string> readAll(CodexAppServerTransporting& transport, std::string* error = nullptr) {
    std::vector<std::string> lines;
    for (;;) {
      auto read = test::finish(transport.nextLine({}));
      if (!read->done) {
        ADD_FAILURE() << "a read never finished";
        return lines;
      }
      if (read->error) {
        try {
          std::rethrow_exception(read->error);
        } catch (const Error& e) {
          if (error) *error = e.what();
        }
        return lines;
      }
      if (read->value->status != Read::Status::line) return lines;
      lines.push_back(read->value->line);
    }
  }

  std::vector<std::string> log() const {
    std::ifstream in(path("script.json.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool logHas(const std::string& entry) const {
    for (const auto& line : log())
      if (line == entry) return true;
    return false;
  }

  int logCount(const std::string& entry) const {
    int n = 0;
    for (const auto& line : log()) n += line == entry;
    return n;
  }

  std::vector<long> grandchildren() const {
    std::vector<long> pids;
    for (const auto& line : log())
      if (line.rfind("grandchild ", 0) == 0) pids.push_back(std::stol(line.substr(11)));
    return pids;
  }

  bool waitExited(CodexAppServerStdioTransport& t) {
    return test::runUntil([&] { return t.hasExited(); }, 10s);
  }

  QTemporaryDir dir_;
  ManualClock clock_;
};

// The processes whose parent is this test process, zombies included.
std::set<long> ourChildren() {
  std::set<long> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == static_cast<long>(::getpid())) pids.insert(std::stol(name));
  }
  return pids;
}

std::string executableOf(long pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// True while the process sleeps in a write to its standard output: the pipe is full.
bool blockedWritingOutput(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  in >> number >> fd;
  return in && number == SYS_write && fd == "0x1";
}

long residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Reads `count` lines and checks that they carry the sequence numbers from `first` on, in order.
// Returns how many did, stopping at the first that does not.
Task<long> readSequence(CodexAppServerTransporting* transport, long first, long count) {
  for (long i = 0; i < count; ++i) {
    const CodexAppServerLineRead read = co_await transport->nextLine({});
    const std::string expected = "{\"seq\":" + std::to_string(first + i) + ",";
    if (!read.isLine() || read.line.rfind(expected, 0) != 0) co_return i;
  }
  co_return count;
}

json raw(const std::string& text, long repeat = 1) { return {{"op", "raw"}, {"text", text}, {"repeat", repeat}}; }
json rawHex(const std::string& hex) { return {{"op", "raw"}, {"hex", hex}}; }
json exitWith(int code) { return {{"op", "exit"}, {"code", code}}; }

}  // namespace

TEST_F(StdioTransportTest, SplitsTheChildOutputIntoLines) {
  struct Case {
    const char* name;
    json steps;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"JSON lines, then the child exits",
       json::array({{{"op", "send"}, {"message", {{"id", 1}, {"result", json::object()}}}},
                    {{"op", "send"}, {"message", {{"method", "turn/started"}}}},
                    exitWith(0)}),
       {R"({"id":1,"result":{}})", R"({"method":"turn/started"})"}},
      {"nothing at all", json::array({exitWith(0)}), {}},
      {"CRLF line ends", json::array({raw("first\r\nsecond\r\n"), exitWith(0)}), {"first", "second"}},
      {"a lone CR inside a line stays", json::array({raw("a\rb\n"), exitWith(0)}), {"a\rb"}},
      {"garbage is still a line", json::array({raw("not json at all\n{\"ok\":true}\n"), exitWith(0)}),
       {"not json at all", R"({"ok":true})"}},
      {"invalid UTF-8 is repaired, the rest kept",
       json::array({rawHex("7b 22 74 22 3a 22 c3 28 22 7d 0a"), exitWith(0)}), {"{\"t\":\"\xEF\xBF\xBD(\"}"}},
      {"empty lines are lines", json::array({raw("\n\nx\n"), exitWith(0)}), {"", "", "x"}},
      {"a partial last line is delivered", json::array({raw("{\"a\":1}\n{\"tail\""), exitWith(3)}),
       {R"({"a":1})", R"({"tail")"}},
      {"output closed while the child keeps running",
       json::array({raw("last\n"), {{"op", "closeStdout"}}, {{"op", "waitEof"}}}), {"last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = startScript(c.steps);
    std::string error;
    EXPECT_EQ(readAll(*transport, &error), c.lines);
    EXPECT_EQ(error, "");
    transport->terminate();
    EXPECT_TRUE(waitExited(*transport));
  }
}

TEST_F(StdioTransportTest, ALineOverTheCapIsAReadErrorAfterTheLinesBeforeIt) {
  struct Case {
    const char* name;
    std::size_t cap;
    long length;
    bool accepted;
    const char* lineEnd = "\n";
  };
  const std::size_t defaultCap = CodexAppServerStdioTransport::Launch{}.maxLineBytes;
  const std::vector<Case> cases = {
      {"exactly the cap", 4096, 4096, true},
      {"one byte over", 4096, 4097, false},
      {"the product cap, one byte over", defaultCap, static_cast<long>(defaultCap) + 1, false},
      // The cap counts the line without its line end.
      {"exactly the cap, then CRLF", 4096, 4096, true, "\r\n"},
      {"one byte over, then CRLF", 4096, 4097, false, "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto launch = launchFor(json::array({raw("before\n"), raw("a", c.length), raw(std::string(c.lineEnd) + "after\n"),
                                         {{"op", "hang"}}}));
    launch.maxLineBytes = c.cap;
    auto transport = startTransport(std::move(launch));
    if (c.accepted) {
      std::vector<std::string> lines;
      for (int i = 0; i < 3; ++i) {
        auto read = test::finish(transport->nextLine({}));
        ASSERT_TRUE(read->value);
        lines.push_back(read->value->line);
      }
      EXPECT_EQ(lines[0], "before");
      EXPECT_EQ(lines[1].size(), static_cast<std::size_t>(c.length));
      EXPECT_EQ(lines[2], "after");
    } else {
      std::string error;
      auto lines = readAll(*transport, &error);
      EXPECT_EQ(lines, std::vector<std::string>{"before"});
      EXPECT_EQ(error, "Codex App Server sent a line longer than " + std::to_string(c.cap) + " bytes.");
      // The error stays: the stream cannot be trusted to be back in step.
      auto again = test::finish(transport->nextLine({}));
      EXPECT_TRUE(again->error);
    }
    transport->terminate();
    EXPECT_TRUE(waitExited(*transport));
  }
}

TEST_F(StdioTransportTest, SendAddsExactlyOneLineFeed) {
  {
    auto transport = startScript(json::array({{{"op", "waitEof"}}}));
    transport->send(R"({"method":"initialized"})");
    transport->send("{\"id\":1,\"method\":\"initialize\"}\n");
    transport->send("{\"text\":\"caf\xC3\xA9\"}");
  }
  // Released: the peer sees the end of its input (no signal) and exits with its log complete.
  ASSERT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 10s));
  const std::vector<std::string> expected = {"recv {\"method\":\"initialized\"}", "recv {\"id\":1,\"method\":\"initialize\"}",
                                             "recv {\"text\":\"caf\xC3\xA9\"}", "eof"};
  std::vector<std::string> got;
  for (const auto& line : log())
    if (line.rfind("recv", 0) == 0 || line == "eof") got.push_back(line);
  EXPECT_EQ(got, expected);
}

TEST_F(StdioTransportTest, TerminateEndsAPendingReadAtOnceAndSendsOneSigterm) {
  auto transport = startScript(json::array({raw("ready\n"), {{"op", "hang"}}}));
  ASSERT_EQ(test::finish(transport->nextLine({}))->value->line, "ready");  // its signal handling is up
  auto pending = test::start(transport->nextLine({}));
  test::drainEvents();
  ASSERT_FALSE(pending->done);
  transport->terminate();
  transport->terminate();
  ASSERT_TRUE(test::runUntil([&] { return pending->done; }, 1s));
  ASSERT_TRUE(pending->value);
  EXPECT_EQ(pending->value->status, Read::Status::endOfStream);
  ASSERT_TRUE(waitExited(*transport));
  EXPECT_EQ(logCount("signal SIGTERM"), 1);
  EXPECT_EQ(clock_.pending(), 1u);  // the kill escalation, now harmless
  clock_.advance(CodexAppServerStdioTransport::Launch{}.killGrace);
  // Once spent, the transport refuses to write and reads end at once.
  EXPECT_THROW(transport->send("{}"), Error);
  auto after = test::finish(transport->nextLine({}));
  EXPECT_EQ(after->value->status, Read::Status::endOfStream);
}

TEST_F(StdioTransportTest, AChildThatIgnoresSigtermIsKilledAfterTheGrace) {
  auto transport = startScript(json::array({{{"op", "ignoreSigterm"}}, raw("ready\n"), {{"op", "hang"}}}));
  auto ready = test::finish(transport->nextLine({}));
  ASSERT_EQ(ready->value->line, "ready");
  transport->terminate();
  ASSERT_TRUE(test::runUntil([&] { return logHas("signal SIGTERM"); }, 10s));
  test::runUntil([] { return false; }, 200ms);
  EXPECT_FALSE(transport->hasExited());
  clock_.advance(CodexAppServerStdioTransport::Launch{}.killGrace - 1ms);
  test::runUntil([] { return false; }, 100ms);
  EXPECT_FALSE(transport->hasExited());
  clock_.advance(1ms);
  EXPECT_TRUE(waitExited(*transport));
  EXPECT_FALSE(logHas("exit signal"));  // it never got to exit by itself
}

TEST_F(StdioTransportTest, AGrandchildHoldingTheOutputOpenDoesNotHoldUpTheRead) {
  auto transport = startScript(json::array({{{"op", "spawnGrandchild"}, {"seconds", 60}}, raw("bye\n"), exitWith(0)}));
  std::string error;
  EXPECT_EQ(readAll(*transport, &error), std::vector<std::string>{"bye"});
  EXPECT_EQ(grandchildren().size(), 1u);
  EXPECT_TRUE(transport->hasExited());
}

TEST_F(StdioTransportTest, ACancelledReadConsumesNothing) {
  auto transport = startScript(json::array({{{"op", "expect"}, {"method", "go"}}, raw("answer\n"), {{"op", "waitEof"}}}));
  std::stop_source stop;
  auto pending = test::start(transport->nextLine(stop.get_token()));
  test::drainEvents();
  stop.request_stop();
  ASSERT_TRUE(test::runUntil([&] { return pending->done; }, 1s));
  EXPECT_EQ(pending->value->status, Read::Status::cancelled);

  transport->send(R"({"method":"go"})");
  ASSERT_TRUE(test::runUntil([&] { return logHas("send-raw 7 bytes"); }, 10s));
  auto next = test::finish(transport->nextLine({}));
  ASSERT_TRUE(next->value);
  EXPECT_EQ(next->value->line, "answer");
  transport->terminate();
  EXPECT_TRUE(waitExited(*transport));
}

// A peer that writes far more than anybody reads: the transport takes output only while a read
// waits, so the child ends up waiting in its write with almost nothing buffered on our side, each
// time the slow reader pauses; and the reader still gets every line, in order.
TEST_F(StdioTransportTest, AFloodingChildIsHeldBackByThePipeAndEveryLineArrivesInOrder) {
  constexpr long kLines = 100'000;
  constexpr long kBatch = 25'000;  // about 25 MB, far more than a pipe holds
  constexpr std::size_t kFlooded = 64u << 20;
  auto transport = startScript(json::array({{{"op", "flood"}, {"lines", kLines}, {"bytes", 1024}}, {{"op", "hang"}}}));
  const long long pid = transport->processId();
  const long residentBefore = residentKiB();
  long maxGrowthKiB = 0;
  for (long next = 0; next < kLines; next += kBatch) {
    SCOPED_TRACE("lines from " + std::to_string(next));
    // Before the fix this never happened: the output was queued as fast as the child wrote it.
    ASSERT_TRUE(test::runUntil(
        [&] { return blockedWritingOutput(pid) || transport->bufferedBytes() > kFlooded; }, 60s));
    // Whatever events are due now (the pipe is readable) take nothing while nobody reads.
    test::drainEvents();
    EXPECT_TRUE(blockedWritingOutput(pid));
    EXPECT_LE(transport->bufferedBytes(), ChildProcess::kReadBudgetBytes);
    maxGrowthKiB = std::max(maxGrowthKiB, residentKiB() - residentBefore);
    auto read = test::finish(readSequence(transport.get(), next, kBatch), 60s);
    ASSERT_TRUE(read->done);
    ASSERT_EQ(read->value.value_or(-1), kBatch);
  }
  // AddressSanitizer keeps freed blocks in its quarantine (256 MB by default), so the resident size
  // of a sanitizer build grows with every line read and freed; the bound allows for it there.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kGrowthLimitKiB = (256 + 64) * 1024;
#else
  constexpr long kGrowthLimitKiB = 32 * 1024;
#endif
  EXPECT_LT(maxGrowthKiB, kGrowthLimitKiB) << "the process grew while the child flooded it";
  EXPECT_TRUE(test::runUntil([&] { return logHas("flood-written " + std::to_string(kLines) + " lines"); }, 10s));
  transport->terminate();
  EXPECT_TRUE(waitExited(*transport));
}

TEST_F(StdioTransportTest, OnlyOneReadAtATime) {
  auto transport = startScript(json::array({{{"op", "hang"}}}));
  auto first = test::start(transport->nextLine({}));
  auto second = test::finish(transport->nextLine({}));
  ASSERT_TRUE(second->error);
  try {
    std::rethrow_exception(second->error);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::readInProgress);
  }
  EXPECT_FALSE(first->done);
  transport->terminate();
  EXPECT_TRUE(test::runUntil([&] { return first->done; }, 1s));
  EXPECT_TRUE(waitExited(*transport));
}

TEST_F(StdioTransportTest, WritingToAChildThatHasGoneFails) {
  auto transport = startScript(json::array({exitWith(0)}));
  EXPECT_TRUE(readAll(*transport).empty());
  ASSERT_TRUE(waitExited(*transport));
  try {
    transport->send("{}");
    ADD_FAILURE() << "send succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::writeFailed);
  }
  transport->terminate();  // only closes the input: nothing left to signal
  EXPECT_EQ(clock_.pending(), 0u);
}

TEST_F(StdioTransportTest, AProgramThatCannotStartIsALaunchError) {
  auto launch = launchFor(json::array());
  launch.program = path("no-such-codex");
  auto started = test::finish(CodexAppServerStdioTransport::start(std::move(launch), {}));
  ASSERT_TRUE(started->done);
  ASSERT_TRUE(started->error);
  try {
    std::rethrow_exception(started->error);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::launchFailed);
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

TEST_F(StdioTransportTest, ReleasingATransportClosesTheInputWithoutASignal) {
  long long pid = 0;
  {
    auto transport = startScript(json::array({{{"op", "waitEof"}}, exitWith(0)}));
    pid = transport->processId();
    EXPECT_GT(pid, 0);
  }
  EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 10s));
  EXPECT_TRUE(logHas("eof"));
  EXPECT_FALSE(logHas("signal SIGTERM"));
  EXPECT_TRUE(logHas("exit 0"));
}

TEST_F(StdioTransportTest, TheFakePeerPlaysOneScriptPerLaunch) {
  const json script = {{"launches", json::array({json::array({exitWith(9)}),
                                                 json::array({{{"op", "expect"}, {"method", "initialize"}, {"bind", "init"}},
                                                              {{"op", "reply"}, {"to", "init"}, {"result", {{"ok", true}}}}})})}};
  auto first = startTransport(launchFor(script));
  EXPECT_TRUE(readAll(*first).empty());
  auto second = startTransport(launchFor(script));
  second->send(R"({"id":1,"method":"initialize"})");
  auto reply = test::finish(second->nextLine({}));
  ASSERT_TRUE(reply->value);
  EXPECT_EQ(reply->value->line, R"({"id":1,"result":{"ok":true}})");
  second->terminate();
  EXPECT_TRUE(waitExited(*second));
  EXPECT_TRUE(logHas("exit 9"));
}

TEST_F(StdioTransportTest, TheFakePeerReplaysCapturedTrafficAndWaitsForAnswers) {
  const char* source = std::getenv("KESTRIN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  auto launch = launchFor(json::array({
      {{"op", "expect"}, {"method", "turn/start"}, {"bind", "turn"}},
      {{"op", "replay"}, {"file", "text-turn.jsonl"}, {"methods", {"turn/started", "item/agentMessage/delta"}}},
      {{"op", "request"}, {"message", {{"method", "item/tool/call"}, {"params", {{"callId", "c1"}, {"tool", "foreground_app"}}}}}},
      {{"op", "send"}, {"message", {{"id", "${turn}"}, {"error", {{"message", "steer rejected"}}}}}},
      {{"op", "expect"}, {"method", "never-sent"}, {"timeoutMs", 100}},
  }));
  launch.environment->emplace("KESTRIN_FAKE_PEER_FIXTURES", std::string(source) + "/tests/fixtures/codex");
  auto transport = startTransport(std::move(launch));
  transport->send(R"({"id":7,"method":"turn/start"})");

  std::vector<std::string> methods;
  for (int i = 0; i < 4; ++i) {
    auto read = test::finish(transport->nextLine({}));
    ASSERT_TRUE(read->value);
    methods.push_back(json::parse(read->value->line).value("method", ""));
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"turn/started", "item/agentMessage/delta", "item/agentMessage/delta",
                                               "item/tool/call"}));
  // The peer holds its next message until the tool call is answered.
  test::runUntil([] { return false; }, 100ms);
  EXPECT_FALSE(logHas("send {\"error\":{\"message\":\"steer rejected\"},\"id\":7}"));
  transport->send(R"({"id":0,"result":{"success":true,"contentItems":[]}})");
  auto error = test::finish(transport->nextLine({}));
  ASSERT_TRUE(error->value);
  EXPECT_EQ(json::parse(error->value->line), json::parse(R"({"id":7,"error":{"message":"steer rejected"}})"));
  // An expectation that is never met ends the launch with its own exit code.
  EXPECT_EQ(test::finish(transport->nextLine({}))->value->status, Read::Status::endOfStream);
  EXPECT_TRUE(logHas("expect-failed never-sent (timed out)"));
  EXPECT_TRUE(logHas("exit 4"));
}

TEST_F(StdioTransportTest, DestroyingAStartStillWaitingForItsChildKillsAndReapsTheChild) {
  const std::set<long> before = ourChildren();
  auto launch = launchFor(json::array({{{"op", "hang"}}}));
  const std::string peer = std::filesystem::canonical(launch.program).string();
  auto started = test::start(CodexAppServerStdioTransport::start(std::move(launch), {}));
  ASSERT_FALSE(started->done);  // suspended until it hears that the child runs
  std::vector<long> fresh;
  for (long pid : ourChildren())
    if (!before.count(pid)) fresh.push_back(pid);
  ASSERT_EQ(fresh.size(), 1u);
  const long pid = fresh.front();
  // Without running events, so the start stays suspended: let the child get to run the peer.
  for (int i = 0; i < 2000 && executableOf(pid) != peer; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(executableOf(pid), peer);

  destroyAllSpawned();  // what shutdown does with tasks still waiting
  EXPECT_FALSE(started->done);
  // Killed and reaped: not even a zombie is left.
  EXPECT_TRUE(test::runUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 10s));
}
