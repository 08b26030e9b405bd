// Feeds arbitrary agent output through the line splitter and the inbound parser. Beyond "no
// crash", it holds the parser to what its callers rely on: it fails only with the two documented
// exception types, and every event it yields can be traced and answered on the wire.

#include "agent_client/CodexAppServerLineSplitter.h"
#include "agent_client/CodexAppServerProtocol.h"
#include "agent_client/CodexAppServerProtocolError.h"
#include "agent_client/CodexAppServerTraceEvent.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace kestrin;
namespace P = CodexAppServerProtocol;
using E = CodexAppServerInboundEvent;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkEvent(const CodexAppServerInboundEvent& event) {
  (void)CodexAppServerTraceEvent::inbound(event);
  if (const auto* approval = event.get<E::ApprovalRequest>()) {
    const auto& r = approval->request;
    // Both replies must encode: a reply that cannot be sent would leave the agent waiting.
    (void)P::encodeLine(P::approvalResponse(r.requestID, r.acceptPayload));
    (void)P::encodeLine(P::approvalResponse(r.requestID, r.declinePayload));
    require(r.acceptPayload != r.declinePayload);
    require(P::displaySafeText(r.title) == r.title);
    require(P::displaySafeText(r.detail) == r.detail);
  }
  if (const auto* call = event.get<E::DynamicToolCall>()) {
    const auto& args = call->request.arguments;
    require(CodexAppServerJSONValue::fromJSON(args.jsonObject()) == args);
    (void)P::encodeLine(args.jsonObject());
    (void)P::encodeLine(P::dynamicToolCallResponse(call->request.requestID, {true, call->request.traceIdentifier()}));
  }
}

void parseOne(std::string_view line) {
  try {
    checkEvent(P::parseInboundLine(line));
  } catch (const nlohmann::json::parse_error&) {
  } catch (const nlohmann::json::out_of_range& e) {
    require(e.id == 406);  // a number too large for a double: the JSON parser's own refusal
  } catch (const CodexAppServerProtocolError& e) {
    require(e.kind() != CodexAppServerProtocolError::Kind::invalidUTF8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The whole input as one line, as a line reader that does not split would hand it over.
  parseOne(input);
  // And as a byte stream in uneven chunks, the way the pipe delivers it, with a small cap so
  // the over-long path is reached.
  CodexAppServerLineSplitter splitter(4096);
  std::size_t offset = 0;
  std::size_t chunk = 1;
  while (offset < input.size()) {
    const std::size_t n = std::min(chunk, input.size() - offset);
    splitter.append(input.substr(offset, n));
    offset += n;
    chunk = chunk * 3 + 1;
    for (;;) {
      auto next = splitter.next();
      if (next.status != CodexAppServerLineSplitter::Status::line) break;
      parseOne(next.line);
    }
  }
  if (auto rest = splitter.finish()) parseOne(*rest);
  return 0;
}
