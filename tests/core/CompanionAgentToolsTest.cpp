// The coordinator's side of the agent's tools: the six descriptions in order, where each call goes, the
// desktop executor made once, and the Computer Use plug-in's lookup and configuration.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "agent_tools/desktop/DesktopActionExecuting.h"
#include "core/requests/CompanionAgentTools.h"
#include "core/requests/CompanionComputerUse.h"
#include "platform/system/DefaultsStore.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {
namespace {

using Request = CodexAppServerDynamicToolCallRequest;
using Result = CodexAppServerDynamicToolCallResult;
using json = nlohmann::json;

// Every spec shares namespace "kestrin", description "d" and an empty object schema; only the name
// differs.
CodexAppServerDynamicToolSpec spec(const char* name) {
  return {name, std::string("kestrin"), "d", CodexAppServerJSONValue::from(json::object())};
}

// A desktop executor that does nothing: snapshot fails for missing accessibility permission, the
// rest return empty outcomes; the tests only check whether one was made.
class NoDesktop final : public DesktopActionExecuting {
 public:
  Task<DesktopResult<DesktopSnapshotResult>> snapshot(std::optional<QString>, std::stop_token) override {
    co_return DesktopActionError::accessibilityPermissionMissing();
  }
  Task<DesktopActionOutcome> perform(DesktopElementAction, QString, std::stop_token) override { co_return DesktopActionOutcome{}; }
  Task<DesktopActionOutcome> setText(QString, QString, DesktopSetTextMode, std::stop_token) override { co_return DesktopActionOutcome{}; }
  Task<DesktopResult<QByteArray>> screenshot(std::stop_token) override { co_return QByteArray(); }
};

// Succeeds with "<who>:<displayName>", so the text names the handler that took the call; e.g.
// "foreground:kestrin.foreground_app".
Task<Result> answer(std::string who, Request request) { co_return Result(true, who + ":" + request.displayName()); }

// Side effects seen by the tests: desktop executors made, and the path each memory_write call
// received.
struct Calls {
  int executorsMade = 0;
  std::vector<std::optional<QString>> memoryPaths;
};

CompanionAgentTools::Handlers handlers(Calls* calls) {
  CompanionAgentTools::Handlers h;
  h.foregroundSpec = spec("foreground_app");
  h.foreground = [](Request r, std::stop_token) { return answer("foreground", std::move(r)); };
  h.desktopSpecs = {spec("desktop_snapshot"), spec("desktop_action"), spec("set_text"), spec("screenshot")};
  // Answers calls outside "kestrin" as unsupported, and otherwise reports whether it was handed an
  // executor.
  h.desktop = [](Request r, std::shared_ptr<DesktopActionExecuting> executor, std::stop_token) {
    // The suite answers whatever it does not know, namespaces included.
    if (r.toolNamespace != std::optional<std::string>("kestrin")) {
      return answer("suite-unsupported-namespace", std::move(r));
    }
    return answer(executor ? "desktop" : "desktop-without-executor", std::move(r));
  };
  h.memorySpecs = {spec("memory_write")};
  // Synchronous, unlike the other handlers; records the path it was given.
  h.memory = [calls](const Request& r, const std::optional<QString>& path) {
    calls->memoryPaths.push_back(path);
    return Result(true, "memory:" + r.displayName());
  };
  // Counts creations so the tests can prove the executor is made on first use and only once.
  h.makeDesktopExecutor = [calls] {
    ++calls->executorsMade;
    return std::make_shared<NoDesktop>();
  };
  return h;
}

// displayName is "ns.tool" with a namespace and just the tool without one, as the DispatchTable
// texts show.
Request call(std::optional<std::string> ns, std::string tool) {
  Request r;
  r.toolNamespace = std::move(ns);
  r.tool = std::move(tool);
  return r;
}

// Empty string when the result has no content items.
std::string textOf(const Result& r) { return r.contentItems.empty() ? "" : r.contentItems[0].value; }

TEST(CompanionAgentToolsTest, SixSpecsInTheAgentsOrder) {
  Calls calls;
  CompanionAgentTools tools(handlers(&calls));
  std::vector<std::string> names;
  for (const auto& s : tools.specs()) {
    names.push_back(s.name);
    EXPECT_EQ(s.toolNamespace, std::optional<std::string>("kestrin"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"foreground_app", "desktop_snapshot", "desktop_action", "set_text",
                                             "screenshot", "memory_write"}));
}

TEST(CompanionAgentToolsTest, DispatchTable) {
  struct Case {
    const char* name;
    Request request;
    bool coordinatorThere;
    bool success;
    std::string text;
  };
  // Calls outside "kestrin" and unknown kestrin tools ("teleport" -> "desktop:kestrin.teleport")
  // both reach the desktop handler. With the coordinator gone, only desktop calls fail, with
  // kCoordinatorGoneText; foreground and memory are still served.
  const Case cases[] = {
      {"foreground_app", call("kestrin", "foreground_app"), true, true, "foreground:kestrin.foreground_app"},
      {"memory_write never reaches the suite", call("kestrin", "memory_write"), true, true,
       "memory:kestrin.memory_write"},
      {"a desktop tool", call("kestrin", "desktop_action"), true, true, "desktop:kestrin.desktop_action"},
      {"foreground_app without a namespace goes to the suite", call(std::nullopt, "foreground_app"), true, true,
       "suite-unsupported-namespace:foreground_app"},
      {"memory_write in another namespace goes to the suite", call("other", "memory_write"), true, true,
       "suite-unsupported-namespace:other.memory_write"},
      {"an unknown kestrin tool goes to the suite", call("kestrin", "teleport"), true, true,
       "desktop:kestrin.teleport"},
      {"coordinator gone: desktop calls fail", call("kestrin", "desktop_snapshot"), false, false,
       CompanionAgentTools::kCoordinatorGoneText},
      {"coordinator gone: foreground still served", call("kestrin", "foreground_app"), false, true,
       "foreground:kestrin.foreground_app"},
      {"coordinator gone: memory still served", call("kestrin", "memory_write"), false, true,
       "memory:kestrin.memory_write"},
  };
  // Fresh tools and counters per case, so no case sees another's executor.
  for (const Case& c : cases) {
    Calls calls;
    CompanionAgentTools tools(handlers(&calls));
    // finish drives the task to the end; a set value means it produced a result.
    auto out = finish(tools.dispatch(c.request, c.coordinatorThere, {}));
    ASSERT_TRUE(out->value) << c.name;
    EXPECT_EQ(out->value->success, c.success) << c.name;
    EXPECT_EQ(textOf(*out->value), c.text) << c.name;
    // Every case answers with exactly one content item.
    ASSERT_EQ(out->value->contentItems.size(), 1u) << c.name;
  }
}

TEST(CompanionAgentToolsTest, DesktopExecutorIsMadeOnFirstUseAndKept) {
  Calls calls;
  CompanionAgentTools tools(handlers(&calls));
  // Foreground and memory calls make no executor; the first desktop call makes one and the second
  // reuses it, so the count stays at one.
  finish(tools.dispatch(call("kestrin", "foreground_app"), true, {}));
  finish(tools.dispatch(call("kestrin", "memory_write"), true, {}));
  EXPECT_EQ(calls.executorsMade, 0);
  EXPECT_FALSE(tools.hasDesktopExecutor());
  finish(tools.dispatch(call("kestrin", "desktop_snapshot"), true, {}));
  finish(tools.dispatch(call("kestrin", "desktop_action"), true, {}));
  EXPECT_EQ(calls.executorsMade, 1);
}

TEST(CompanionAgentToolsTest, MemoryWriteGetsTheFolderOfTheLatestThread) {
  Calls calls;
  CompanionAgentTools tools(handlers(&calls));
  // The path starts unset, so the first call gets nullopt; each set replaces the path the later
  // memory_write calls receive.
  finish(tools.dispatch(call("kestrin", "memory_write"), true, {}));
  tools.memoryWorkspacePath().set(QStringLiteral("/work/a"));
  finish(tools.dispatch(call("kestrin", "memory_write"), true, {}));
  tools.memoryWorkspacePath().set(QStringLiteral("/work/b"));
  finish(tools.dispatch(call("kestrin", "memory_write"), true, {}));
  EXPECT_EQ(calls.memoryPaths, (std::vector<std::optional<QString>>{std::nullopt, QStringLiteral("/work/a"),
                                                                    QStringLiteral("/work/b")}));
}

TEST(CompanionAgentToolsTest, MissingHandlersAnswerUnsupported) {
  // With empty handlers, memory and desktop calls both fail with "Unsupported dynamic tool: " plus
  // the display name.
  CompanionAgentTools tools(CompanionAgentTools::Handlers{});
  for (const Request& r : {call("kestrin", "memory_write"), call("kestrin", "desktop_action")}) {
    auto out = finish(tools.dispatch(r, true, {}));
    ASSERT_TRUE(out->value);
    EXPECT_FALSE(out->value->success);
    EXPECT_EQ(textOf(*out->value), "Unsupported dynamic tool: " + r.displayName());
  }
}

// Version, root, MCP binary and skill file; a resolved configuration uses the binary as command
// and the root as cwd.
ComputerUsePluginPaths plugin() {
  return {QStringLiteral("1.0.0"), QStringLiteral("/p/root"), QStringLiteral("/p/root/bin/mcp"),
          QStringLiteral("/p/root/SKILL.md")};
}

TEST(CompanionComputerUseTest, LookupAndConfigurationTable) {
  struct Case {
    const char* name;
    // Outer nullopt means no override, so locate runs; an engaged but empty inner value means not
    // installed; engaged with paths wins even over the disabled setting.
    std::optional<std::optional<ComputerUsePluginPaths>> override;
    bool disabledSetting;
    bool installed;
    bool appRunning;
    bool located;
    bool resolved;
  };
  // located needs the plug-in found and not disabled, or an override with paths; resolved also
  // needs the app running.
  const Case cases[] = {
      {"installed, app running", std::nullopt, false, true, true, true, true},
      {"installed, app not running", std::nullopt, false, true, false, true, false},
      {"not installed", std::nullopt, false, false, true, false, false},
      {"disabled by the user", std::nullopt, true, true, true, false, false},
      {"override present and empty", std::optional<ComputerUsePluginPaths>(), false, true, true, false, false},
      {"override with a plug-in wins over the setting", plugin(), true, false, true, true, true},
  };
  for (const Case& c : cases) {
    MemoryDefaultsStore defaults;
    if (c.disabledSetting) defaults.setValue(QStringLiteral("KestrinComputerUseDisabled"), true);
    std::vector<QString> searched;
    CompanionComputerUse::Options o;
    o.installationOverride = c.override;
    o.defaults = &defaults;
    // Records every base folder it is asked to search.
    o.locate = [&](const QString& base) -> std::optional<ComputerUsePluginPaths> {
      searched.push_back(base);
      if (!c.installed) return std::nullopt;
      return plugin();
    };
    const bool running = c.appRunning;
    o.isAppRunning = [running] { return running; };
    CompanionComputerUse computerUse(o);
    EXPECT_EQ(computerUse.located().has_value(), c.located) << c.name;
    EXPECT_EQ(computerUse.resolved().has_value(), c.resolved) << c.name;
    const json config = computerUse.configOverrides();
    if (c.resolved) {
      // One "computer-use" MCP server: the binary as command, "mcp" as its only argument, the root
      // as cwd, enabled.
      EXPECT_EQ(config, (json{{"mcp_servers",
                               {{"computer-use",
                                 {{"command", "/p/root/bin/mcp"}, {"args", {"mcp"}}, {"cwd", "/p/root"}, {"enabled", true}}}}}}))
          << c.name;
    } else {
      // Anything short of resolved gives an empty object, not a partial configuration.
      EXPECT_EQ(config, json::object()) << c.name;
    }
    // Any search that did happen used the fixed folder under the home directory.
    for (const QString& base : searched) {
      EXPECT_EQ(base, QDir::homePath() + "/.codex/plugins/cache/openai-bundled/computer-use") << c.name;
    }
  }
}

TEST(CompanionComputerUseTest, DesktopAppIsAProcessWithThatExactName) {
  // A temporary folder laid out like /proc: one folder per process id holding a comm file with the
  // name and a newline.
  QTemporaryDir proc;
  auto process = [&](const char* pid, const char* comm) {
    QDir(proc.path()).mkdir(pid);
    QFile f(proc.filePath(QString::fromLatin1(pid) + "/comm"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(comm);
  };
  process("10", "bash\n");
  process("11", "codex\n");  // the agent's own command-line child
  // Neither bash nor the agent's lowercase command-line child "codex" counts as the desktop app.
  EXPECT_FALSE(CompanionComputerUse::isDesktopAppRunning(proc.path()));
  process("12", "ChatGPT\n");
  // A ChatGPT process makes the check true.
  EXPECT_TRUE(CompanionComputerUse::isDesktopAppRunning(proc.path()));
  process("self", "Codex\n");  // not a process folder
  // Only numeric folders are processes: once "12" becomes "x12", neither it nor "self" counts, so
  // the check is false again.
  QDir(proc.path()).rename("12", "x12");
  EXPECT_FALSE(CompanionComputerUse::isDesktopAppRunning(proc.path()));
}

}  // namespace
}  // namespace kestrin::test
