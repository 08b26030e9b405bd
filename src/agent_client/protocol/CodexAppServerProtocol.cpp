/*
 * Builds, as nlohmann JSON objects, each message the client writes to the agent, and frames a
 * finished message as one line. Every public builder takes its id from the caller and composes
 * params from the helpers in the unnamed namespace: the granular approval policy shared by thread
 * and turn starts, the prompt's text input, extra turn inputs and tool specs. The builders keep no
 * state, so calling order is up to the session code, and encodeLine is the last step before a
 * message is written.
 */
#include "agent_client/protocol/CodexAppServerProtocol.h"

#include "agent_client/protocol/CodexAppServerProtocolError.h"
#include "support/Text.h"

// The messages we write to the agent and their one-line framing.

namespace kestrin::CodexAppServerProtocol {

using Json = CodexAppServerMessage;
using Error = CodexAppServerProtocolError;

namespace {

// ---- outbound ------------------------------------------------------------------------------

Json granularApprovalPolicy() {
  // Every approval category is set to true, and both thread/start and turn/start send this same
  // object.
  return Json{{"granular",
               {{"sandbox_approval", true},
                {"rules", true},
                {"skill_approval", true},
                {"request_permissions", true},
                {"mcp_elicitations", true}}}};
}

Json textUserInput(const std::string& prompt) {
  // The prompt becomes a one-element input array with an empty text_elements list;
  // turnStartRequest appends its extra items after it, and turnSteerRequest sends it alone.
  return Json::array({Json{{"type", "text"}, {"text", prompt}, {"text_elements", Json::array()}}});
}

Json turnInputObject(const CodexAppServerTurnInputItem& item) {
  switch (item.kind) {
    case CodexAppServerTurnInputItem::Kind::localImage: return Json{{"type", "localImage"}, {"path", item.path}};
    case CodexAppServerTurnInputItem::Kind::skill:
      return Json{{"type", "skill"}, {"name", item.name}, {"path", item.path}};
  }
  // Reached only for a kind outside the two enumerators.
  return Json::object();
}

// The flat form {name, description, inputSchema[, namespace]}: what the agent accepts today.
Json dynamicToolSpecObject(const CodexAppServerDynamicToolSpec& spec) {
  Json object{{"name", spec.name}, {"description", spec.description}, {"inputSchema", spec.inputSchema.jsonObject()}};
  // The namespace member is left out entirely when no namespace is set, rather than sent as null.
  if (spec.toolNamespace) object["namespace"] = *spec.toolNamespace;
  return object;
}
}  // namespace

Json initializeRequest(std::int64_t id) {
  return Json{{"id", id},
              {"method", "initialize"},
              {"params",
               {{"clientInfo", {{"name", "kestrin"}, {"title", "Kestrin"}, {"version", "0.1.0"}}},
                {"capabilities", {{"experimentalApi", true}}}}}};
}

// It carries no id, unlike the requests.
Json initializedNotification() { return Json{{"method", "initialized"}}; }

Json threadStartRequest(std::int64_t id, const std::string& cwd,
                        const std::vector<CodexAppServerDynamicToolSpec>& dynamicTools,
                        const std::optional<std::string>& developerInstructions, const Json& configOverrides) {
  Json params{{"cwd", cwd}, {"approvalPolicy", granularApprovalPolicy()}, {"approvalsReviewer", "user"}};
  // Anything but a non-empty object is dropped: null, an array or {} sends no config member at
  // all.
  if (configOverrides.is_object() && !configOverrides.empty()) params["config"] = configOverrides;
  if (!dynamicTools.empty()) {
    Json tools = Json::array();
    for (const auto& spec : dynamicTools) tools.push_back(dynamicToolSpecObject(spec));
    params["dynamicTools"] = std::move(tools);
  }
  // For example, "  be brief " is sent with its spaces, while "   " leaves the member out.
  if (developerInstructions && !text::trimmed(*developerInstructions).empty())
    params["developerInstructions"] = *developerInstructions;
  return Json{{"id", id}, {"method", "thread/start"}, {"params", std::move(params)}};
}

Json turnStartRequest(std::int64_t id, const std::string& threadID, const std::string& prompt, const std::string& cwd,
                      const std::optional<std::string>& sandboxPolicy,
                      const std::vector<CodexAppServerTurnInputItem>& extraInput) {
  Json input = textUserInput(prompt);
  // Extra items follow the text item in the caller's order, so a prompt plus one image gives a
  // two-element input.
  for (const auto& item : extraInput) input.push_back(turnInputObject(item));
  Json params{{"threadId", threadID},
              {"cwd", cwd},
              {"model", std::string(turnModel)},
              {"input", std::move(input)},
              {"approvalPolicy", granularApprovalPolicy()},
              {"approvalsReviewer", "user"}};
  // A policy name becomes an object, so "readOnly" gives {"type":"readOnly"}; without one the
  // member is omitted.
  if (sandboxPolicy) params["sandboxPolicy"] = Json{{"type", *sandboxPolicy}};
  return Json{{"id", id}, {"method", "turn/start"}, {"params", std::move(params)}};
}

Json turnSteerRequest(std::int64_t id, const std::string& threadID, const std::string& expectedTurnID,
                      const std::string& prompt) {
  return Json{{"id", id},
              {"method", "turn/steer"},
              {"params", {{"threadId", threadID}, {"expectedTurnId", expectedTurnID}, {"input", textUserInput(prompt)}}}};
}

Json turnInterruptRequest(std::int64_t id, const std::string& threadID, const std::string& turnID) {
  return Json{{"id", id}, {"method", "turn/interrupt"}, {"params", {{"threadId", threadID}, {"turnId", turnID}}}};
}

Json dynamicToolCallResponse(std::int64_t id, const CodexAppServerDynamicToolCallResult& result) {
  Json items = Json::array();
  for (const auto& item : result.contentItems) {
    // Any kind other than text is sent as an image, with its value as the imageUrl.
    if (item.kind == CodexAppServerDynamicToolContentItem::Kind::text)
      items.push_back(Json{{"type", "inputText"}, {"text", item.value}});
    else
      items.push_back(Json{{"type", "inputImage"}, {"imageUrl", item.value}});
  }
  // A response carries the request's id and a result, and no method.
  return Json{{"id", id}, {"result", {{"success", result.success}, {"contentItems", std::move(items)}}}};
}

Json approvalResponse(std::int64_t id, const CodexAppServerApprovalPayload& payload) {
  using P = CodexAppServerApprovalPayload;
  Json result = std::visit(
      [](const auto& p) -> Json {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, P::ToolUserInput>) {
          // For example, questionID "q1" with answer "Accept" gives
          // {"answers":{"q1":{"answers":["Accept"]}}}.
          return Json{{"answers", {{p.questionID, {{"answers", Json::array({p.answer})}}}}}};
        } else if constexpr (std::is_same_v<T, P::CommandDecision> || std::is_same_v<T, P::FileChangeDecision>) {
          return Json{{"decision", p.decision}};
        } else if constexpr (std::is_same_v<T, P::PermissionsGranted>) {
          return Json{{"permissions", p.permissions.jsonObject()}, {"scope", p.scope}};
        } else if constexpr (std::is_same_v<T, P::PermissionsDenied>) {
          // A denial grants an empty permission set for the turn scope rather than omitting the
          // members.
          return Json{{"permissions", Json::object()}, {"scope", "turn"}};
        } else if constexpr (std::is_same_v<T, P::McpElicitationAccept>) {
          return Json{{"action", "accept"}, {"content", Json::object()}, {"_meta", nullptr}};
        } else if constexpr (std::is_same_v<T, P::McpElicitationDecline>) {
          return Json{{"action", "decline"}, {"content", nullptr}, {"_meta", nullptr}};
        } else {
          // This branch takes every alternative not matched above and answers it as a cancel.
          return Json{{"action", "cancel"}, {"content", nullptr}, {"_meta", nullptr}};
        }
      },
      payload.value);
  return Json{{"id", id}, {"result", std::move(result)}};
}

std::string encodeLine(const Json& message) {
  std::string line;
  try {
    line = message.dump();  // compact, strict: refuses invalid UTF-8
  } catch (const Json::type_error& e) {
    // Type error 316 is the one nlohmann raises for invalid UTF-8, and it becomes the codec's own
    // error, while any other type error passes on unchanged.
    if (e.id == 316) throw Error(Error::Kind::invalidUTF8);
    throw;
  }
  // The compact dump escapes line feeds inside strings and adds none of its own, so this is the
  // line's only line feed.
  line += '\n';
  return line;
}
}  // namespace kestrin::CodexAppServerProtocol
