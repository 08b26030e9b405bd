// Each tool description against a golden file holding the exact JSON object it puts into a thread start.
// With KESTRIN_UPDATE_FIXTURES=1 the files are rewritten instead (then review the diff).

#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"
#include "agent_tools/tools/CodexAppServerMemoryToolSuite.h"

namespace kestrin {
namespace {

// The description as it travels in "dynamicTools", pretty-printed with sorted members.
std::string encoded(const CodexAppServerDynamicToolSpec& spec) {
  const auto message = CodexAppServerProtocol::threadStartRequest(2, "/", {spec}, std::nullopt, nlohmann::json::object());
  return message.at("params").at("dynamicTools").at(0).dump(2) + "\n";
}

void expectMatchesGolden(const CodexAppServerDynamicToolSpec& spec) {
  const QString path = QStringLiteral(KESTRIN_TOOL_SPEC_FIXTURES "/") + QString::fromStdString(spec.name) + ".json";
  const std::string actual = encoded(spec);
  QFile file(path);
  if (qEnvironmentVariableIntValue("KESTRIN_UPDATE_FIXTURES") == 1) {
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(actual.data(), static_cast<qint64>(actual.size()));
    return;
  }
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no golden file " << path.toStdString();
  EXPECT_EQ(actual, file.readAll().toStdString()) << spec.name;
}

TEST(ToolSpecs, DesktopSuiteOffersItsFourToolsInOrder) {
  const auto specs = CodexAppServerDesktopToolSuite::toolSpecs();
  std::vector<std::string> names;
  for (const auto& spec : specs) names.push_back(spec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"desktop_snapshot", "desktop_action", "set_text", "screenshot"}));
  for (const auto& spec : specs) expectMatchesGolden(spec);
  EXPECT_EQ(CodexAppServerDesktopToolSuite::toolSpecs(), specs);
}

TEST(ToolSpecs, MemoryWrite) {
  const auto specs = CodexAppServerMemoryToolSuite::toolSpecs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].name, "memory_write");
  expectMatchesGolden(specs[0]);
}

TEST(ToolSpecs, ForegroundApp) {
  const auto& spec = CodexAppServerDesktopForegroundTool::spec();
  EXPECT_EQ(spec.name, "foreground_app");
  expectMatchesGolden(spec);
}

}  // namespace
}  // namespace kestrin
