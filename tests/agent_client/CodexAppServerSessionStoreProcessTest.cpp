// The session store over real children: the scripted fake peer started through the transport
// factory, so each handshake outcome, a folder change and a stubborn child are seen as the user
// would meet them. No child outlives its test.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/session/CodexAppServerTransportFactory.h"
#include "support/TaskOutcome.h"
#include "platform/process/ChildProcess.h"
#include "support/ManualClock.h"

using namespace kestrin;
using namespace std::chrono_literals;
using nlohmann::json;
using Store = CodexAppServerSessionStore;

namespace {

// The script the fake peer follows for a full handshake: expect initialize and reply, expect the
// initialized notification, expect thread/start and reply with the given thread id. "bind" names a
// received request so a later "reply" answers its id, and each expect waits at most 10000 ms.
json handshakeSteps(const std::string& threadID) {
  return json::array({
      {{"op", "expect"}, {"method", "initialize"}, {"bind", "init"}, {"timeoutMs", 10000}},
      {{"op", "reply"}, {"to", "init"}, {"result", {{"userAgent", "fake"}}}},
      {{"op", "expect"}, {"method", "initialized"}, {"timeoutMs", 10000}},
      {{"op", "expect"}, {"method", "thread/start"}, {"bind", "start"}, {"timeoutMs", 10000}},
      {{"op", "reply"}, {"to", "start"}, {"result", {{"thread", {{"id", threadID}}}}}},
  });
}

// Only the first step, for scripts that go their own way after initialize.
const json expectInitialize = {{"op", "expect"}, {"method", "initialize"}, {"bind", "init"}, {"timeoutMs", 10000}};

// Runs the store over real fake-peer children in a temporary home folder; the store is built
// lazily, and every child and grandchild is ended in TearDown.
class SessionStoreProcessTest : public ::testing::Test {
 protected:
  // The child gets a minimal environment: a fixed PATH, the temporary folder as HOME and the
  // script's path. The manual clock is handed to the factory, so a kill grace passes only when a
  // test advances it.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    files_ = std::make_unique<LocalFileProbe>(dir_.path());
    const char* fake = std::getenv("KESTRIN_FAKE_PEER");
    ASSERT_NE(fake, nullptr) << "KESTRIN_FAKE_PEER is not set";
    options_.codexExecutable = QString::fromUtf8(fake);
    options_.environment = EnvironmentMap{{"PATH", "/usr/bin:/bin"},
                                          {"HOME", dir_.path()},
                                          {"KESTRIN_FAKE_PEER_SCRIPT", QString::fromStdString(path("script.json"))}};
    options_.clock = &clock_;
  }

  // The order matters: drop the session first, then advance the clock past every grace so a child
  // ignoring SIGTERM gets killed, kill the grandchildren the fake logged, release store and
  // transports, and wait until no child is left being reaped.
  void TearDown() override {
    if (store_) store_->invalidate();
    clock_.advance(10s);  // past every kill grace
    for (long pid : grandchildren()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    store_.reset();
    transports_.clear();
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 10s));
  }

  std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

  // Each write replaces the whole script the next launch will read.
  void writeScript(const json& script) { std::ofstream(path("script.json")) << script.dump(); }

  // Built on demand so a test can change options_ first; each lifecycle event is kept as its log
  // line.
  void makeStore() {
    store_ = std::make_unique<Store>(CodexAppServerTransportFactory::standard(*files_, defaults_, options_),
                                     [this](CodexAppServerSessionLifecycleEvent e) { events_.push_back(logLine(e)); });
  }

  // Starts a set-up without waiting for it, with no tools, no instructions and an empty
  // configuration; the ready callback keeps each transport as a stdio transport so its process can
  // be inspected.
  std::shared_ptr<test::Outcome<Store::LiveSession>> ensure(const std::string& cwd) {
    if (!store_) makeStore();
    return test::start(store_->ensureSession(
        cwd, {}, [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, json::object(),
        std::make_shared<CodexAppServerTraceBuffer>(), {},
        [this](const Store::Transport& t) {
          transports_.push_back(std::dynamic_pointer_cast<CodexAppServerStdioTransport>(t));
        }));
  }

  std::shared_ptr<test::Outcome<Store::LiveSession>> ensureAndFinish(const std::string& cwd) {
    auto outcome = ensure(cwd);
    // The 20 s covers starting a real process; a set-up still running after that fails the test
    // here.
    EXPECT_TRUE(test::runUntil([&] { return outcome->done; }, 20s)) << "the set-up never ended";
    return outcome;
  }

  static std::string errorText(const std::shared_ptr<test::Outcome<Store::LiveSession>>& outcome) {
    return test::errorText(outcome);
  }

  std::vector<std::string> log() const {
    // The fake writes its log beside the script, and this reads all of it, every launch together.
    std::ifstream in(path("script.json.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The log lines of one launch of the fake (launches are numbered from 1).
  std::vector<std::string> logOfLaunch(int launch) const {
    std::vector<std::string> out;
    int current = 0;
    for (const auto& line : log()) {
      if (line.rfind("launch ", 0) == 0) current = std::stoi(line.substr(7));
      else if (current == launch) out.push_back(line);
    }
    return out;
  }

  // Turns each "recv" line's JSON into its method, with "#" and the id when there is one, and "?"
  // when there is no method; {"method":"initialize","id":1} gives "initialize#1".
  std::vector<std::string> receivedMethodsOfLaunch(int launch) const {
    std::vector<std::string> out;
    for (const auto& line : logOfLaunch(launch)) {
      if (line.rfind("recv ", 0) != 0) continue;
      const json message = json::parse(line.substr(5));
      out.push_back(message.value("method", "?") + (message.contains("id") ? "#" + message["id"].dump() : ""));
    }
    return out;
  }

  // Every process id the fake logged as a grandchild, in every launch, so each can be killed.
  std::vector<long> grandchildren() const {
    std::vector<long> pids;
    for (const auto& line : log())
      if (line.rfind("grandchild ", 0) == 0) pids.push_back(std::stol(line.substr(11)));
    return pids;
  }

  static bool contains(const std::vector<std::string>& lines, const std::string& entry) {
    return std::find(lines.begin(), lines.end(), entry) != lines.end();
  }

  QTemporaryDir dir_;
  std::unique_ptr<LocalFileProbe> files_;
  MemoryDefaultsStore defaults_;
  ManualClock clock_;
  CodexAppServerTransportFactory::Options options_;
  std::unique_ptr<Store> store_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<CodexAppServerStdioTransport>> transports_;
};

TEST_F(SessionStoreProcessTest, HandshakeWithARealChild) {
  writeScript(handshakeSteps("thr_fake"));
  auto outcome = ensureAndFinish("/work/a");
  ASSERT_TRUE(outcome->value) << errorText(outcome);
  EXPECT_EQ(outcome->value->threadID, "thr_fake");
  EXPECT_EQ(receivedMethodsOfLaunch(1), (std::vector<std::string>{"initialize#1", "initialized", "thread/start#2"}));
  // The child runs in the home folder, never in the workspace.
  ASSERT_EQ(transports_.size(), 1u);
  // The working folder is read from the Linux /proc link of the child's process; the buffer is
  // zeroed and the read kept one byte short so the text stays terminated. It must match HOME after
  // resolving links.
  EXPECT_GT(transports_[0]->processId(), 0);
  char cwd[4096] = {};
  const std::string link = "/proc/" + std::to_string(transports_[0]->processId()) + "/cwd";
  ASSERT_GT(::readlink(link.c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_EQ(std::string(cwd), QDir(dir_.path()).canonicalPath().toStdString());
}

// The child gets the application's environment with the tool folders ahead on PATH (nvm's
// newest version first, relative entries left out) and nothing else of ours; its standard error
// goes nowhere, so however much it writes there it is never held up.
TEST_F(SessionStoreProcessTest, TheChildsEnvironmentAndDiscardedErrors) {
  const QString home = dir_.path();
  // One nodebrew folder and three nvm versions, created out of version order.
  for (const char* folder : {".nodebrew/current/bin", ".nvm/versions/node/v9.0.0/bin", ".nvm/versions/node/v20.11.0/bin",
                             ".nvm/versions/node/v18.20.1/bin"})
    ASSERT_TRUE(QDir(home).mkpath(folder));
  // PATH holds a relative entry and an empty one, and the launch mark holds spaces and an '=' to
  // show values pass through untouched.
  options_.environment = EnvironmentMap{{"PATH", "/usr/bin:relative/bin::/bin"},
                                        {"HOME", home},
                                        {"KESTRIN_FAKE_PEER_SCRIPT", QString::fromStdString(path("script.json"))},
                                        {"KESTRIN_LAUNCH_MARK", "kept = as it was"}};
  // The fake reports its environment, then writes 1024 lines of 1024 bytes to standard error
  // before the handshake, so the handshake can only finish if those writes never block.
  json steps = json::array({{{"op", "reportEnvironment"}},
                            {{"op", "stderr"}, {"text", std::string(1024, 'e')}, {"repeat", 1024}}});
  for (const auto& step : handshakeSteps("thr_env")) steps.push_back(step);
  writeScript(steps);
  auto outcome = ensureAndFinish("/work/a");
  ASSERT_TRUE(outcome->value) << errorText(outcome);

  std::map<std::string, std::string> environment;
  std::map<std::string, std::string> descriptors;
  // "env NAME=value" is split at the first '=', so values may contain '='; "fd N target" takes a
  // one-digit descriptor and the text after it.
  for (const auto& line : logOfLaunch(1)) {
    if (line.rfind("env ", 0) == 0) {
      const auto equals = line.find('=');
      environment[line.substr(4, equals - 4)] = line.substr(equals + 1);
    } else if (line.rfind("fd ", 0) == 0) {
      descriptors[line.substr(3, 1)] = line.substr(5);
    }
  }
  // The map keeps its keys sorted, so exactly these four names show that nothing beyond the given
  // environment was added.
  std::vector<std::string> names;
  for (const auto& [name, value] : environment) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"HOME", "KESTRIN_FAKE_PEER_SCRIPT", "KESTRIN_LAUNCH_MARK", "PATH"}));
  EXPECT_EQ(environment["KESTRIN_LAUNCH_MARK"], "kept = as it was");
  EXPECT_EQ(environment["HOME"], home.toStdString());

  // Every entry must be absolute; entries under HOME are kept with HOME cut off. Versions rank by
  // number, not text: v20.11.0, then v18.20.1, then v9.0.0, although "v9" sorts first as text.
  const QStringList path = QString::fromStdString(environment["PATH"]).split(':');
  QStringList ours;
  for (const QString& entry : path) {
    EXPECT_TRUE(entry.startsWith('/')) << "relative entry on PATH: " << entry.toStdString();
    if (entry.startsWith(home)) ours.push_back(entry.mid(home.size()));
  }
  EXPECT_EQ(ours, (QStringList{"/.nodebrew/current/bin", "/.nvm/versions/node/v20.11.0/bin",
                               "/.nvm/versions/node/v18.20.1/bin", "/.nvm/versions/node/v9.0.0/bin"}));
  // Of "/usr/bin:relative/bin::/bin", only the two absolute entries remain, and they come last.
  ASSERT_GE(path.size(), 2);
  EXPECT_EQ(path.mid(path.size() - 2), (QStringList{"/usr/bin", "/bin"})) << "the given PATH comes last";

  // Standard error is /dev/null while input and output are pipes; the fake logs all 1048576 bytes
  // (1024 × 1024) written.
  EXPECT_EQ(descriptors["2"], "/dev/null");
  EXPECT_EQ(descriptors["0"].rfind("pipe:", 0), 0u) << descriptors["0"];
  EXPECT_EQ(descriptors["1"].rfind("pipe:", 0), 0u) << descriptors["1"];
  EXPECT_TRUE(contains(log(), "stderr-written 1048576 bytes"));
}

TEST_F(SessionStoreProcessTest, HandshakeFailuresFromARealChild) {
  // An empty expected text means the set-up must fail with nlohmann's JSON parse error, passed on
  // unchanged.
  struct Case {
    const char* name;
    json steps;
    std::string expected;  // empty: a JSON parse error
  };
  const std::vector<Case> cases{
      {"error reply",
       json::array({expectInitialize, {{"op", "reply"}, {"to", "init"}, {"error", {{"code", -32600}, {"message", "bad init"}}}}, {{"op", "waitEof"}}}),
       "Codex App Server error: bad init"},
      {"error without id",
       json::array({expectInitialize, {{"op", "send"}, {"message", {{"method", "error"}, {"params", {{"error", {{"message", "boom"}}}}}}}}, {{"op", "waitEof"}}}),
       "Codex App Server error: boom"},
      {"unsupported request",
       json::array({expectInitialize,
                    {{"op", "request"}, {"message", {{"method", "account/chatgptAuthTokens/refresh"}, {"params", json::object()}}}, {"wait", false}},
                    {{"op", "waitEof"}}}),
       "Codex App Server requested unsupported client method: account/chatgptAuthTokens/refresh"},
      {"end of stream before the thread",
       json::array({expectInitialize, {{"op", "reply"}, {"to", "init"}, {"result", json::object()}},
                    {{"op", "expect"}, {"method", "thread/start"}, {"timeoutMs", 10000}}, {{"op", "exit"}, {"code", 0}}}),
       "Codex App Server did not start a thread."},
      {"garbage line", json::array({expectInitialize, {{"op", "raw"}, {"text", "this is not json\n"}}, {{"op", "waitEof"}}}), ""},
      // The child exits, but a grandchild keeps its output open: the set-up still ends.
      {"grandchild holds the output",
       json::array({expectInitialize, {{"op", "spawnGrandchild"}, {"seconds", 30}}, {{"op", "exit"}, {"code", 0}}}),
       "Codex App Server did not start a thread."},
  };
  // Every case reuses one store: a new script, a count file removed so nothing carries over from
  // the previous case, and its own folder. Afterwards the case's child is dropped, must exit
  // within 10 s, and any grandchildren are killed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeScript(c.steps);
    std::remove(path("script.json.count").c_str());
    auto outcome = ensureAndFinish(std::string("/work/") + c.name);
    if (c.expected.empty()) {
      EXPECT_THROW(std::rethrow_exception(outcome->error), nlohmann::json::parse_error);
    } else {
      EXPECT_EQ(errorText(outcome), c.expected);
    }
    store_->invalidate();
    ASSERT_FALSE(transports_.empty());
    EXPECT_TRUE(test::runUntil([&] { return transports_.back()->hasExited(); }, 10s));
    for (long pid : grandchildren()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

TEST_F(SessionStoreProcessTest, AProgramThatCannotRunFailsToStart) {
  // A file with a shell header but mode 0644, so it exists and cannot be run.
  const std::string notExecutable = path("codex");
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  ::chmod(notExecutable.c_str(), 0644);
  struct Case {
    const char* name;
    std::optional<QString> given;  // the executable handed to the factory; nothing: locate it
    std::string expectedPrefix;
  };
  const std::vector<Case> cases{
      // Nothing on PATH, no setting: the locator finds nothing.
      {"nothing installed", std::nullopt, "Codex App Server failed to start: Codex executable was not found."},
      {"missing file", QString::fromStdString(path("gone/codex")), "Codex App Server failed to start: "},
      {"not executable", QString::fromStdString(notExecutable), "Codex App Server failed to start: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No executable given means the factory must locate one; PATH points at a folder that does not
    // exist, so the search finds nothing.
    options_.codexExecutable = c.given;
    options_.environment = EnvironmentMap{{"PATH", dir_.path() + "/empty"}, {"HOME", dir_.path()}};
    // A setting naming a file that is not executable is passed over.
    defaults_.setValue("codexExecutablePath", QString::fromStdString(notExecutable));
    // A fresh store is made so the next set-up uses this case's options.
    store_.reset();
    auto outcome = ensureAndFinish("/work/a");
    const std::string text = errorText(outcome);
    // The text must start with the case's prefix and say more than the bare prefix; no transport
    // may be current and the ready callback must never have run.
    EXPECT_EQ(text.rfind(c.expectedPrefix, 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Codex App Server failed to start: ").size()) << "the reason is missing";
    EXPECT_FALSE(store_->currentTransport());
    EXPECT_TRUE(transports_.empty());
  }
}

TEST_F(SessionStoreProcessTest, AFolderChangeReplacesTheChild) {
  // The first child notes the termination request and lingers a little after the end of its
  // input, so its log shows both, whatever order they reach it in.
  json first = json::array({{{"op", "ignoreSigterm"}}});
  for (const auto& step : handshakeSteps("thr_1")) first.push_back(step);
  first.push_back({{"op", "waitEof"}});
  first.push_back({{"op", "sleep"}, {"ms", 1000}});
  writeScript({{"launches", json::array({first, handshakeSteps("thr_2")})}});
  auto a = ensureAndFinish("/work/a");
  ASSERT_TRUE(a->value) << errorText(a);
  // Id 3 is taken here so the second child's log can show that ids restart at 1 for a new
  // connection.
  EXPECT_EQ(store_->nextRequestID(), 3);
  auto b = ensureAndFinish("/work/b");
  ASSERT_TRUE(b->value) << errorText(b);
  EXPECT_EQ(b->value->threadID, "thr_2");
  ASSERT_EQ(transports_.size(), 2u);
  // The old child must exit without the clock being advanced, so no kill grace is involved.
  EXPECT_TRUE(test::runUntil([&] { return transports_[0]->hasExited(); }, 10s));
  // The second child is still reading, so these lines are the first one's (the two children
  // share the log, and the first one's last lines may follow the second one's start).
  EXPECT_TRUE(contains(log(), "eof")) << "the old child's input was not closed";
  EXPECT_TRUE(contains(log(), "signal SIGTERM")) << "the old child was not asked to terminate";
  EXPECT_EQ(receivedMethodsOfLaunch(2), (std::vector<std::string>{"initialize#1", "initialized", "thread/start#2"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"session started", "session reset", "session started"}));
}

// A child that ignores SIGTERM and hangs after initialize; the set-up must end at the drop even
// though the child stays alive.
TEST_F(SessionStoreProcessTest, AChildThatIgnoresTerminationCannotHoldTheSetUp) {
  writeScript(json::array({{{"op", "ignoreSigterm"}}, expectInitialize, {{"op", "hang"}}}));
  auto outcome = ensure("/work/a");
  ASSERT_TRUE(test::runUntil([&] { return receivedMethodsOfLaunch(1) == std::vector<std::string>{"initialize#1"}; }, 10s));
  ASSERT_EQ(transports_.size(), 1u);
  store_->invalidate();
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }, 5s)) << "the drop left the set-up waiting";
  EXPECT_EQ(errorText(outcome), "Codex App Server session was invalidated.");
  EXPECT_TRUE(test::runUntil([&] { return contains(log(), "signal SIGTERM"); }, 5s));
  // SIGTERM alone left the child running; only advancing the manual clock by the 3 s grace brings
  // the kill.
  EXPECT_FALSE(transports_[0]->hasExited());
  clock_.advance(3s);  // the kill grace
  EXPECT_TRUE(test::runUntil([&] { return transports_[0]->hasExited(); }, 10s));
}

}  // namespace
