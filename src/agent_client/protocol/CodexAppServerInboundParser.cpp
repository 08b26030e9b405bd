/*
 * Turns one line of agent output into one CodexAppServerInboundEvent. parseInboundLine parses the
 * JSON, refuses scalars and arrays, then checks in a fixed order: a top-level error object, a
 * reply with an id and an object result, and finally a method, which dispatchMethod routes to a
 * notification or server-request parser. The member accessors return null or nullopt on a wrong
 * type, so malformed optional fields fall back to defaults, while a missing required field throws
 * CodexAppServerProtocolError. Every approval parser fixes both replies up front and builds its
 * request through approval().
 */
#include "agent_client/protocol/CodexAppServerProtocol.h"

#include "agent_client/protocol/CodexAppServerProtocolError.h"
#include "support/Text.h"

#include <cmath>
#include <limits>

// Each line the agent writes to one inbound event: notifications, replies and the server requests
// (approvals, questions, tool calls) we answer.

namespace kestrin::CodexAppServerProtocol {

using Json = CodexAppServerMessage;
using Error = CodexAppServerProtocolError;

namespace {

// ---- inbound helpers -----------------------------------------------------------------------

const Json& emptyObject() {
  // A function-local static built once, so paramsOf can return a reference that outlives the call.
  static const Json empty = Json::object();
  return empty;
}

const Json& nullValue() {
  // Default-constructed JSON is null; it stands in by reference when a question has no options.
  static const Json null;
  return null;
}

// Null when object is not an object or lacks the key, so lookups can be chained on any value
// without checking its type first.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* objectMember(const Json& object, const char* key) {
  const Json* m = member(object, key);
  return m && m->is_object() ? m : nullptr;
}

// Present only for a string value; a number or null under the key counts as absent.
std::optional<std::string> stringMember(const Json& object, const char* key) {
  const Json* m = member(object, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A JSON number with an integral value that fits an id.
std::optional<std::int64_t> integerValue(const Json& value) {
  // Unsigned values above INT64_MAX, such as 9223372036854775808, are rejected rather than wrapped
  // to a negative id.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Floats count when integral: 7.0 gives 7, while 7.5, NaN or infinity give nullopt.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 itself does not fit; everything strictly inside does.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    // The finiteness and range checks above keep this cast defined.
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  const Json* m = member(object, key);
  return m ? integerValue(*m) : std::nullopt;
}

// A missing or non-object params reads as an empty object, so the method parsers look up members
// without a null check.
const Json& paramsOf(const Json& root) {
  const Json* p = objectMember(root, "params");
  return p ? *p : emptyObject();
}

// Trimmed text that counts only when something is left.
std::optional<std::string> nonBlank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = text::trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// A string member, or an object member's "message", trimmed; blank counts as absent.
std::optional<std::string> trimmedString(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return nonBlank(value->get<std::string>());
  // An object such as {"message": " boom "} gives "boom"; arrays, numbers and booleans count as
  // absent.
  if (value->is_object()) return nonBlank(stringMember(*value, "message"));
  return std::nullopt;
}

// Puts the separator only between parts: {"a","b"} gives "a\nb" and an empty list gives an empty
// string.
std::string joinLines(const std::vector<std::string>& parts, const char* separator = "\n") {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// A server request needs an integral id to be answered; without one the whole line is refused with
// missingRequiredField.
std::int64_t requireRequestID(const Json& root) {
  auto id = integerMember(root, "id");
  if (!id) throw Error(Error::Kind::missingRequiredField);
  return *id;
}

// ---- completed items and thread status ------------------------------------------------------

std::optional<std::string> mcpToolFailureMessage(const Json& item) {
  // Looks for failure text in order: the item's error, then result.message, then the joined text
  // entries of result.content.
  if (auto fromError = trimmedString(member(item, "error"))) return fromError;
  const Json* result = objectMember(item, "result");
  if (!result) return std::nullopt;
  if (auto fromMessage = trimmedString(member(*result, "message"))) return fromMessage;
  const Json* content = member(*result, "content");
  if (!content || !content->is_array()) return std::nullopt;
  // A single non-object entry in content makes the whole content unreadable, so no message is
  // reported rather than a partial one.
  for (const auto& entry : *content)
    if (!entry.is_object()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& entry : *content)
    if (auto t = trimmedString(member(entry, "text"))) texts.push_back(*t);
  // Entry texts are joined with newlines; when no entry had text the message is absent.
  return nonBlank(joinLines(texts));
}

std::optional<std::string> mcpToolName(const Json& item) {
  // Gives "server.tool" when both are non-blank, the bare tool when only it is, and nothing
  // without a tool, so a server alone is dropped.
  auto server = trimmedString(member(item, "server"));
  auto tool = trimmedString(member(item, "tool"));
  if (server && tool) return *server + "." + *tool;
  if (tool) return tool;
  return std::nullopt;
}

CodexAppServerInboundEvent parseCompletedItem(const Json& params) {
  const Json* item = objectMember(params, "item");
  // Only MCP tool-call items are reported; any other completed item, or a missing item object, is
  // Ignored.
  if (!item || stringMember(*item, "type") != std::optional<std::string>("mcpToolCall"))
    return CodexAppServerInboundEvent::Ignored{};
  // Status is taken from the item first, then from params, then defaults to "completed".
  std::string status = stringMember(*item, "status").value_or(stringMember(params, "status").value_or("completed"));
  std::optional<std::string> failure;
  // Other statuses carry no failure message, even if the item has an error member.
  if (status == "failed") failure = mcpToolFailureMessage(*item);
  return CodexAppServerInboundEvent::ToolCallCompleted{status, failure, mcpToolName(*item)};
}

// Null unless every element is a string, so a mixed list counts as no list at all.
std::optional<std::vector<std::string>> stringList(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *value) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

CodexAppServerInboundEvent parseThreadStatusChanged(const Json& params) {
  std::optional<std::string> type;
  const Json* statusObject = objectMember(params, "status");
  // Status may be an object with type and activeFlags or a bare string; flags come from the object
  // first and otherwise from params.
  if (statusObject)
    type = stringMember(*statusObject, "type");
  else
    type = stringMember(params, "status");
  std::optional<std::vector<std::string>> flags;
  if (statusObject) flags = stringList(member(*statusObject, "activeFlags"));
  if (!flags) flags = stringList(member(params, "activeFlags"));
  bool waiting = false;
  // For example {"type":"idle","activeFlags":["waitingOnApproval"]} still gives false, since only
  // an active thread can be waiting.
  if (type == std::optional<std::string>("active") && flags)
    for (const auto& f : *flags) waiting = waiting || f == "waitingOnApproval";
  return CodexAppServerInboundEvent::ThreadWaitingOnApproval{waiting};
}

// ---- approvals ------------------------------------------------------------------------------

CodexAppServerInboundEvent approval(std::int64_t id, CodexAppServerApprovalRequest::Kind kind, const std::string& title,
                                    const std::string& detail, CodexAppServerApprovalPayload accept,
                                    CodexAppServerApprovalPayload decline) {
  // Every approval kind passes its title and detail through displaySafeText here before they are
  // stored.
  CodexAppServerApprovalRequest request{id, kind, displaySafeText(title), displaySafeText(detail), std::move(accept),
                                        std::move(decline)};
  return CodexAppServerInboundEvent::ApprovalRequest{std::move(request)};
}

CodexAppServerInboundEvent parseToolUserInput(const Json& root, const Json& params) {
  const std::int64_t id = requireRequestID(root);
  const Json* questions = member(params, "questions");
  // At least one question is required and every entry must be an object, although only the first
  // is shown and answered.
  if (!questions || !questions->is_array() || questions->empty()) throw Error(Error::Kind::missingRequiredField);
  for (const auto& q : *questions)
    if (!q.is_object()) throw Error(Error::Kind::missingRequiredField);
  const Json& first = questions->front();
  auto questionID = stringMember(first, "id");
  if (!questionID) throw Error(Error::Kind::missingRequiredField);

  // A missing header or question text falls back to generic wording instead of refusing the
  // request.
  const std::string title = stringMember(first, "header").value_or("Codex approval");
  const std::string detail = stringMember(first, "question").value_or("Codex is requesting input.");
  // Handed on by reference: a copy of the agent's value would follow its nesting down, however
  // deep; the label search reads only a list of objects and their "label" strings.
  const Json* options = member(first, "options");
  const AnswerLabels labels = answerLabels(options ? *options : nullValue());
  // Both replies answer the first question's id and differ only in the label picked for accept and
  // for decline.
  return approval(id, CodexAppServerApprovalRequest::Kind::toolUserInput, title, detail,
                  CodexAppServerApprovalPayload::ToolUserInput{*questionID, labels.accept},
                  CodexAppServerApprovalPayload::ToolUserInput{*questionID, labels.decline});
}

// Reason "build" and command "make" give "build\nmake"; blank parts are skipped, and with neither
// the fallback is the whole detail.
std::string reasonAndSubject(const Json& params, const char* subjectKey, const char* fallback) {
  std::vector<std::string> parts;
  if (auto reason = nonBlank(stringMember(params, "reason"))) parts.push_back(*reason);
  if (auto subject = nonBlank(stringMember(params, subjectKey))) parts.push_back(*subject);
  return parts.empty() ? std::string(fallback) : joinLines(parts);
}

CodexAppServerInboundEvent parseCommandApproval(const Json& root, const Json& params) {
  const std::int64_t id = requireRequestID(root);
  // Both replies are fixed decision strings; the declining one sends "cancel".
  return approval(id, CodexAppServerApprovalRequest::Kind::commandExecution, "Codex command approval",
                  reasonAndSubject(params, "command", "Codex wants to run a command."),
                  CodexAppServerApprovalPayload::CommandDecision{"accept"},
                  CodexAppServerApprovalPayload::CommandDecision{"cancel"});
}

CodexAppServerInboundEvent parseFileChangeApproval(const Json& root, const Json& params) {
  const std::int64_t id = requireRequestID(root);
  // Here the subject shown under the reason is the grantRoot member instead of a command.
  return approval(id, CodexAppServerApprovalRequest::Kind::fileChange, "Codex file-change approval",
                  reasonAndSubject(params, "grantRoot", "Codex wants to change files."),
                  CodexAppServerApprovalPayload::FileChangeDecision{"accept"},
                  CodexAppServerApprovalPayload::FileChangeDecision{"cancel"});
}

// Copies only network and fileSystem, dropping nulls and every other key:
// {"network":{...},"shell":true} grants just network, and a non-object request grants nothing.
Json grantedPermissions(const Json& requested) {
  Json granted = Json::object();
  if (!requested.is_object()) return granted;
  for (const char* key : {"network", "fileSystem"}) {
    const Json* m = member(requested, key);
    if (m && !m->is_null()) granted[key] = *m;
  }
  return granted;
}

// Names the granted categories, e.g. "Permissions: network, fileSystem"; absent when nothing was
// granted.
std::optional<std::string> permissionsSummary(const Json& granted) {
  std::vector<std::string> names;
  for (const char* key : {"network", "fileSystem"})
    if (member(granted, key)) names.emplace_back(key);
  if (names.empty()) return std::nullopt;
  return "Permissions: " + joinLines(names, ", ");
}

// Strings are shown without quotes; other values are dumped on one line, with invalid UTF-8
// replaced instead of throwing.
std::string compactText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "path /a", "glob **/*.md", "special project_roots docs": one file-system location.
std::string fileSystemPathText(const Json& path) {
  if (path.is_string()) return path.get<std::string>();
  const auto type = stringMember(path, "type");
  if (type == std::optional<std::string>("path")) {
    if (const Json* p = member(path, "path")) return compactText(*p);
  } else if (type == std::optional<std::string>("glob_pattern")) {
    if (const Json* p = member(path, "pattern")) return compactText(*p);
  } else if (type == std::optional<std::string>("special")) {
    if (const Json* value = objectMember(path, "value")) {
      // A special location reads as its kind followed by path and subpath when present, so kind
      // project_roots with subpath docs gives "project_roots docs".
      std::string out = stringMember(*value, "kind").value_or("special");
      for (const char* key : {"path", "subpath"})
        if (auto extra = stringMember(*value, key)) out += " " + *extra;
      return out;
    }
  }
  // Unknown types, and known types missing their field, fall back to a one-line dump of the whole
  // value.
  return compactText(path);
}

// What exactly would be granted, so the user approves paths, access modes and hosts rather than
// bare category names.
std::vector<std::string> permissionsGrantLines(const Json& granted) {
  std::vector<std::string> lines;
  if (const Json* network = member(granted, "network")) {
    std::vector<std::string> parts;
    if (network->is_object()) {
      for (auto it = network->begin(); it != network->end(); ++it) {
        // A boolean enabled becomes "enabled" or "disabled", string lists are joined with commas
        // and other non-null values are dumped, so {"enabled":false} gives "Network: disabled".
        if (it.key() == "enabled" && it.value().is_boolean())
          parts.emplace_back(it.value().get<bool>() ? "enabled" : "disabled");
        else if (auto list = stringList(&it.value()))
          parts.push_back(it.key() + " " + joinLines(*list, ", "));
        else if (!it.value().is_null())
          parts.push_back(it.key() + " " + compactText(it.value()));
      }
    } else {
      // A network value that is not an object, such as true, is dumped as is.
      parts.push_back(compactText(*network));
    }
    if (!parts.empty()) lines.push_back("Network: " + joinLines(parts, "; "));
  }
  if (const Json* fileSystem = member(granted, "fileSystem")) {
    std::vector<std::string> parts;
    if (fileSystem->is_object()) {
      for (auto it = fileSystem->begin(); it != fileSystem->end(); ++it) {
        const Json& value = it.value();
        // read and write lists give one part per path, e.g. "write /repo/src".
        if ((it.key() == "read" || it.key() == "write") && value.is_array()) {
          for (const auto& path : value) parts.push_back(it.key() + " " + fileSystemPathText(path));
        } else if (it.key() == "entries" && value.is_array()) {
          // Each entry gives "access path", with "access" or "(no path)" filling in a missing
          // field; a non-object entry is dumped whole.
          for (const auto& entry : value) {
            if (!entry.is_object()) {
              parts.push_back(compactText(entry));
              continue;
            }
            const Json* access = member(entry, "access");
            const Json* path = member(entry, "path");
            parts.push_back((access ? compactText(*access) : std::string("access")) + " " +
                            (path ? fileSystemPathText(*path) : std::string("(no path)")));
          }
        } else if (!value.is_null()) {
          // Any other non-null key is shown as its name followed by the dumped value.
          parts.push_back(it.key() + " " + compactText(value));
        }
      }
    } else {
      parts.push_back(compactText(*fileSystem));
    }
    if (!parts.empty()) lines.push_back("File system: " + joinLines(parts, "; "));
  }
  return lines;
}

CodexAppServerInboundEvent parsePermissionsApproval(const Json& root, const Json& params) {
  const std::int64_t id = requireRequestID(root);
  const Json* requestedMember = member(params, "permissions");
  // A missing permissions member is treated as an empty request, while one that fromJSON cannot
  // convert refuses the line.
  auto requested = requestedMember ? CodexAppServerJSONValue::fromJSON(*requestedMember)
                                   : std::optional(CodexAppServerJSONValue::emptyObject());
  if (!requested) throw Error(Error::Kind::missingRequiredField);
  // From here on only the converted value is copied and dumped, never the agent's own: its
  // nesting is bounded by the conversion.
  const Json granted = grantedPermissions(requested->jsonObject());

  std::vector<std::string> parts;
  if (auto reason = nonBlank(stringMember(params, "reason"))) parts.push_back(*reason);
  if (auto summary = permissionsSummary(granted)) parts.push_back(*summary);
  for (auto& line : permissionsGrantLines(granted)) parts.push_back(std::move(line));
  // The detail lists the reason, then the category summary, then one line per granted category.
  const std::string detail = parts.empty() ? std::string("Codex wants additional permissions.") : joinLines(parts);
  return approval(id, CodexAppServerApprovalRequest::Kind::permissions, "Codex permissions approval", detail,
                  CodexAppServerApprovalPayload::PermissionsGranted{CodexAppServerJSONValue::from(granted), "turn"},
                  CodexAppServerApprovalPayload::PermissionsDenied{});
}

CodexAppServerInboundEvent parseMcpElicitation(const Json& root, const Json& params) {
  const std::int64_t id = requireRequestID(root);
  std::vector<std::string> parts;
  // An absent message becomes the default text but a blank one is dropped; the server line is
  // added whenever serverName is a string.
  if (auto message = nonBlank(stringMember(params, "message").value_or("Codex is requesting MCP approval.")))
    parts.push_back(*message);
  if (auto server = stringMember(params, "serverName")) parts.push_back("Server: " + text::trimmed(*server));
  // parts is empty only when the message was blank and no serverName string was given.
  const std::string detail = parts.empty() ? std::string("Codex is requesting MCP approval.") : joinLines(parts);
  return approval(id, CodexAppServerApprovalRequest::Kind::mcpElicitation, "MCP server approval", detail,
                  CodexAppServerApprovalPayload::McpElicitationAccept{},
                  CodexAppServerApprovalPayload::McpElicitationDecline{});
}

CodexAppServerInboundEvent parseDynamicToolCall(const Json& root, const Json& params) {
  const std::int64_t id = requireRequestID(root);
  auto callID = stringMember(params, "callId");
  auto tool = stringMember(params, "tool");
  // callId and tool are required strings; namespace is optional, and a non-string namespace counts
  // as absent.
  if (!callID || !tool) throw Error(Error::Kind::missingRequiredField);
  const Json* argumentsMember = member(params, "arguments");
  // Missing arguments default to an empty object; arguments that fromJSON cannot convert refuse
  // the line.
  auto arguments = argumentsMember ? CodexAppServerJSONValue::fromJSON(*argumentsMember)
                                   : std::optional(CodexAppServerJSONValue::emptyObject());
  if (!arguments) throw Error(Error::Kind::missingRequiredField);
  CodexAppServerDynamicToolCallRequest request{id, *callID, stringMember(params, "namespace"), *tool,
                                               *std::move(arguments)};
  return CodexAppServerInboundEvent::DynamicToolCall{std::move(request)};
}

constexpr const char* defaultErrorMessage = "Codex App Server returned an error.";

// The JSON parser takes a bare scalar ("42", "true") as a whole document, but no message is one:
// such a line is refused as text that cannot start a message, with the parser's own error type
// and wording, pointing at the scalar.
[[noreturn]] void refuseBareScalar(std::string_view line, const Json& root) {
  // The reported position is one-based at the first non-space character, so "  42" points at 3.
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  const char* token = root.is_string()    ? "string literal"
                      : root.is_boolean() ? (root.get<bool>() ? "true literal" : "false literal")
                      : root.is_null()    ? "null literal"
                                          : "number literal";
  // Id 101 is the JSON library's parse-error code, so a caller that catches parse errors handles
  // this line like any other unparsable one.
  throw Json::parse_error::create(101, start == std::string_view::npos ? 0 : start + 1,
                                  std::string("syntax error while parsing value - unexpected ") + token +
                                      "; expected '[' or '{'",
                                  nullptr);
}

CodexAppServerInboundEvent dispatchMethod(const std::string& method, const Json& root) {
  const Json& params = paramsOf(root);
  // An error notification takes its message from params.error.message, and willRetry counts only
  // when it is literally true.
  if (method == "error") {
    std::string message = defaultErrorMessage;
    if (const Json* error = objectMember(params, "error"))
      if (auto m = stringMember(*error, "message")) message = *m;
    const Json* willRetry = member(params, "willRetry");
    return CodexAppServerInboundEvent::Error{integerMember(root, "id"), message,
                                             willRetry != nullptr && willRetry->is_boolean() && willRetry->get<bool>()};
  }
  // A delta without a string still yields an event, with empty text.
  if (method == "item/agentMessage/delta")
    return CodexAppServerInboundEvent::AgentMessageDelta{stringMember(params, "delta").value_or("")};
  if (method == "turn/started") {
    auto threadID = stringMember(params, "threadId");
    const Json* turn = objectMember(params, "turn");
    auto turnID = turn ? stringMember(*turn, "id") : std::nullopt;
    // Both threadId and turn.id are required; a turn/started without them refuses the line.
    if (!threadID || !turnID) throw Error(Error::Kind::missingRequiredField);
    return CodexAppServerInboundEvent::TurnStarted{*threadID, *turnID};
  }
  if (method == "item/completed") return parseCompletedItem(params);
  if (method == "turn/completed") {
    auto status = stringMember(params, "status");
    // Status is read from params first, then from the turn object, defaulting to "completed".
    if (!status)
      if (const Json* turn = objectMember(params, "turn")) status = stringMember(*turn, "status");
    return CodexAppServerInboundEvent::TurnCompleted{status.value_or("completed")};
  }
  if (method == "thread/status/changed") return parseThreadStatusChanged(params);
  if (method == "item/tool/requestUserInput") return parseToolUserInput(root, params);
  if (method == "item/commandExecution/requestApproval") return parseCommandApproval(root, params);
  if (method == "item/fileChange/requestApproval") return parseFileChangeApproval(root, params);
  if (method == "item/permissions/requestApproval") return parsePermissionsApproval(root, params);
  if (method == "mcpServer/elicitation/request") return parseMcpElicitation(root, params);
  if (method == "item/tool/call") return parseDynamicToolCall(root, params);
  // Any other method with an integral id is reported as unsupported with that id; without an id it
  // is a notification and is Ignored.
  if (auto id = integerMember(root, "id")) return CodexAppServerInboundEvent::UnsupportedServerRequest{*id, method};
  return CodexAppServerInboundEvent::Ignored{};
}

}  // namespace

CodexAppServerInboundEvent parseInboundLine(std::string_view line) {
  // Malformed text makes Json::parse throw its parse_error, which leaves this function unchanged.
  const Json root = Json::parse(line.begin(), line.end());
  // Scalars are refused with a parser-style error and arrays with invalidJSON.
  if (!root.is_structured()) refuseBareScalar(line, root);
  if (!root.is_object()) throw Error(Error::Kind::invalidJSON);

  // A top-level error object wins over a result or method on the same line; its id is kept only
  // when integral.
  if (const Json* error = objectMember(root, "error")) {
    return CodexAppServerInboundEvent::Error{integerMember(root, "id"),
                                             stringMember(*error, "message").value_or(defaultErrorMessage)};
  }
  if (auto id = integerMember(root, "id")) {
    if (const Json* result = objectMember(root, "result")) {
      // A result holding thread.id is a thread-start reply and any other object result is a plain
      // Response; a non-object result falls through to the method check.
      if (const Json* thread = objectMember(*result, "thread"))
        if (auto threadID = stringMember(*thread, "id")) return CodexAppServerInboundEvent::ThreadStarted{*id, *threadID};
      return CodexAppServerInboundEvent::Response{*id};
    }
  }
  // Lines with neither a recognised reply nor a string method are Ignored.
  if (auto method = stringMember(root, "method")) return dispatchMethod(*method, root);
  return CodexAppServerInboundEvent::Ignored{};
}

}  // namespace kestrin::CodexAppServerProtocol
