/*
 * Describes memory_write and carries out its calls synchronously. handle checks the namespace and
 * name, then the file and content members, and hands the content to the store's profile or
 * volatile writer, turning the store's result into a text reply.
 */
#include "agent_tools/tools/CodexAppServerMemoryToolSuite.h"

#include <nlohmann/json.hpp>
#include <string>

#include "agent_tools/tools/CodexAppServerToolRegistry.h"
#include "support/Text.h"

namespace kestrin::CodexAppServerMemoryToolSuite {

namespace {

using Json = nlohmann::json;
using Result = CodexAppServerDynamicToolCallResult;

Result failure(std::string text) { return Result(false, std::move(text)); }

}  // namespace

std::vector<CodexAppServerDynamicToolSpec> toolSpecs() {
  const Json schema{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"file", "content"})},
      {"properties",
       {{"file",
         {{"type", "string"},
          {"enum", Json::array({"profile", "volatile"})},
          {"description", "Memory file to replace."}}},
        {"content",
         {{"type", "string"},
          {"description",
           "Complete new Markdown content of the memory file. This fully replaces its current content."}}}}}};
  return {{"memory_write", std::string(CodexAppServerToolRegistry::kNamespace),
           "Use this to persist durable user preferences or habits in profile memory, or current project context "
           "in volatile memory. Keep both files short, curated Markdown. Never store secrets, raw transcripts, or "
           "screen content verbatim.",
           CodexAppServerJSONValue::from(schema)}};
}

Result handle(const CodexAppServerDynamicToolCallRequest& request, KestrinMemoryWriting& store,
              const std::optional<QString>& workspacePath) {
  // Both the namespace and the tool name must match; anything else is answered as unsupported
  // rather than failed.
  if (request.toolNamespace != CodexAppServerToolRegistry::kNamespace || request.tool != "memory_write")
    return Result::unsupportedTool(request);

  const Json& arguments = request.arguments.jsonObject();
  // The member checks run in order, so a call missing both file and content reports only the file
  // problem.
  if (!arguments.is_object()) return failure("memory_write arguments must be an object with file and content.");
  const auto file = arguments.find("file");
  if (file == arguments.end() || !file->is_string())
    return failure("memory_write requires file to be profile or volatile.");
  const auto content = arguments.find("content");
  if (content == arguments.end() || !content->is_string())
    return failure("memory_write requires content as a string.");

  // The content goes in unchanged: not trimmed, and empty is allowed.
  const QString text = text::toQString(content->get_ref<const std::string&>());
  const std::string& which = file->get_ref<const std::string&>();
  // This is only an initial value: each branch that reaches the check below replaces it with the
  // store's own result.
  KestrinMemoryWriteResult written = KestrinMemoryWriteResult::success();
  if (which == "profile") {
    written = store.writeProfile(text);
  } else if (which == "volatile") {
    // workspacePath is passed through as given, empty or not.
    written = store.writeVolatile(text, workspacePath);
  } else {
    // A string file other than the two names fails here, for example "Profile", since the
    // comparison is exact.
    return failure("memory_write file must be profile or volatile.");
  }
  // The store's error text is appended after the fixed prefix.
  if (!written) return failure("Memory could not be updated: " + text::toStd(written.error()));
  return Result(true, "Memory updated.");
}

}  // namespace kestrin::CodexAppServerMemoryToolSuite
