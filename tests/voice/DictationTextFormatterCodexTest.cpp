// The dictation formatter driving the pinned Codex CLI, offline against the loopback mock model:
// a clean-up and an edit reach the model as their prompts, on a thread with no tools and no
// developer instructions, read-only, and come back as the helper's answer; further turns reuse
// the one child; an answer without text is a fallback; an approval the agent asks for is
// cancelled (nothing runs) and the turn is a fallback; a turn that outlasts its limit is stopped.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/agent_client/RecordingTransport.h"
#include "platform/process/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "support/TaskOutcome.h"
#include "voice/dictation/DictationTextFormatter.h"

namespace kestrin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Result = DictationFormatterResult;

struct Launches {
  int count = 0;
};

Task<CodexAppServerSessionStore::Transport> startCodex(std::string folder, std::vector<std::string>* sent,
                                                       std::shared_ptr<Launches> launches, std::stop_token token) {
  ++launches->count;
  return test::startRecordingOfflineCodex(std::move(folder), sent, std::move(token));
}

class DictationFormatterCodexTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  std::vector<std::string> sent;
  std::shared_ptr<Launches> launches = std::make_shared<Launches>();
  std::unique_ptr<DictationTextFormatter> formatter;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ::setenv("KESTRIN_MOCK_MODEL_LOG", path("model.log").c_str(), 1);
    ::setenv("KESTRIN_CODEX_STDERR", path("codex.stderr").c_str(), 1);
    const std::string folder = dir.path().toStdString();
    formatter = std::make_unique<DictationTextFormatter>(
        [this] { return dir.path(); },
        [this, folder] {
          DictationTextFormatter::DedicatedExecutorOptions o;
          o.makeTransport = [this, folder](std::stop_token token) {
            return startCodex(folder, &sent, launches, std::move(token));
          };
          return DictationTextFormatter::makeDedicatedExecutor(std::move(o));
        });
  }

  void TearDown() override {
    formatter.reset();
    destroyAllSpawned();
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 20s))
        << "the agent outlived the test";
    ::unsetenv("KESTRIN_MOCK_MODEL_LOG");
    ::unsetenv("KESTRIN_CODEX_STDERR");
  }

  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

  Result run(Task<Result> task) {
    auto out = test::finish(std::move(task), 120s);
    EXPECT_TRUE(out->done) << "the turn never ended";
    return out->value.value_or(Result::fallback(QStringLiteral("(not finished)")));
  }

  std::vector<json> modelRequests() const {
    std::vector<json> out;
    std::ifstream in(path("model.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(json::parse(line)["body"]);
    }
    return out;
  }
  std::vector<json> sentWithMethod(const std::string& method) const {
    std::vector<json> out;
    for (const auto& line : sent) {
      json m = json::parse(line);
      if (m.value("method", "") == method) out.push_back(m);
    }
    return out;
  }
  // The texts of the messages of role in a model request.
  static std::vector<std::string> messages(const json& body, const std::string& role) {
    std::vector<std::string> out;
    for (const auto& item : body.value("input", json::array())) {
      if (item.value("type", "") != "message" || item.value("role", "") != role) continue;
      std::string text;
      for (const auto& c : item.value("content", json::array())) text += c.value("text", "");
      out.push_back(text);
    }
    return out;
  }
};

TEST_F(DictationFormatterCodexTest, CleanupAndEditOnAToollessThread) {
  formatter->prewarm();
  EXPECT_EQ(launches->count, 0) << "getting ready started the agent";

  const auto terminal = DictationAppContext{QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal")};
  EXPECT_EQ(run(formatter->format(QStringLiteral("um so the meeting is uh at noon"), terminal)),
            Result::formatted(QStringLiteral("So the meeting is at noon.")));

  auto requests = modelRequests();
  ASSERT_FALSE(requests.empty());
  // The prompt reaches the model exactly as built, as the person's message.
  const auto users = messages(requests.back(), "user");
  ASSERT_FALSE(users.empty());
  EXPECT_EQ(users.back(), DictationTextFormatter::prompt(QStringLiteral("um so the meeting is uh at noon"), terminal)
                              .toStdString());
  // No tool of ours is offered, and no instructions of ours are among the developer messages.
  for (const auto& tool : requests.back().value("tools", json::array())) {
    EXPECT_NE(tool.value("namespace", ""), "kestrin") << tool.dump();
    EXPECT_EQ(tool.dump().find("kestrin"), std::string::npos) << tool.dump();
  }
  const auto threadStarts = sentWithMethod("thread/start");
  ASSERT_EQ(threadStarts.size(), 1u);
  const json& params = threadStarts[0]["params"];
  EXPECT_TRUE(!params.contains("developerInstructions") || params["developerInstructions"].is_null()) << params.dump();
  EXPECT_TRUE(!params.contains("dynamicTools") || params["dynamicTools"].is_null() || params["dynamicTools"].empty())
      << params.dump();
  EXPECT_EQ(params.value("cwd", ""), dir.path().toStdString());
  // Read-only, limited by the transcript's length.
  const auto turnStarts = sentWithMethod("turn/start");
  ASSERT_EQ(turnStarts.size(), 1u);
  EXPECT_NE(turnStarts[0]["params"].dump().find("readOnly"), std::string::npos) << turnStarts[0].dump();

  // An edit on the same child and thread.
  EXPECT_EQ(run(formatter->formatEdit(QStringLiteral("uh uppercase it"), QStringLiteral("see you at noon"), std::nullopt)),
            Result::formatted(QStringLiteral("SEE YOU AT NOON")));
  EXPECT_EQ(messages(modelRequests().back(), "user").back(),
            DictationTextFormatter::editPrompt(QStringLiteral("uh uppercase it"), QStringLiteral("see you at noon"),
                                               std::nullopt)
                .toStdString());

  // An answer without text.
  EXPECT_EQ(run(formatter->format(QStringLiteral("stream"), std::nullopt)),
            Result::fallback(QStringLiteral("empty_output")));

  EXPECT_EQ(launches->count, 1);
  EXPECT_EQ(sentWithMethod("thread/start").size(), 1u);
}

TEST_F(DictationFormatterCodexTest, ApprovalsAreCancelled) {
  const QString marker = dir.filePath(QStringLiteral("approved-file"));
  EXPECT_EQ(run(formatter->format(QStringLiteral("approve touch ") + marker, std::nullopt)),
            Result::fallback(QStringLiteral("turn_failed")));
  EXPECT_FALSE(QFile::exists(marker)) << "the command ran";
  // Every approval request the agent sent was answered with cancel.
  int answered = 0;
  for (const auto& line : sent) {
    json m = json::parse(line);
    if (m.contains("method") || !m.contains("result") || !m["result"].is_object()) continue;
    if (!m["result"].contains("decision")) continue;
    EXPECT_EQ(m["result"]["decision"], "cancel") << m.dump();
    ++answered;
  }
  EXPECT_GE(answered, 1) << "no approval was asked for";

  // The formatter goes on working after it.
  EXPECT_EQ(run(formatter->format(QStringLiteral("hello there"), std::nullopt)),
            Result::formatted(QStringLiteral("Hello there.")));
}

TEST_F(DictationFormatterCodexTest, ATurnPastItsLimitIsStopped) {
  // 7 characters: a limit of 10.07 s, then the interrupt's grace; the mock would take 30 s.
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(run(formatter->format(QStringLiteral("slow 30"), std::nullopt)),
            Result::fallback(QStringLiteral("turn_failed")));
  EXPECT_GE(timer.elapsed(), 10'000);
  EXPECT_LT(timer.elapsed(), 25'000);
}

}  // namespace
}  // namespace kestrin
