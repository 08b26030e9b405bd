// Feeds arbitrary agent output through the line splitter the stdio transport uses and the inbound
// parser, the way a turn reads it. Beyond "no crash", it holds both to what their callers rely on:
// the splitter hands out the same lines however the pipe chunks the bytes, each one a clean line
// within the cap; the parser fails only with the documented exception types, and every event it
// yields can be traced and answered on the wire.

#include "SmallStackRunner.h"
#include "agent_client/transport/CodexAppServerLineSplitter.h"
#include "agent_client/protocol/CodexAppServerPeerContract.h"
#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_client/protocol/CodexAppServerProtocolError.h"
#include "agent_client/transport/CodexAppServerTraceEvent.h"
#include "support/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
    // Only an array is JSON that is not a message; a bare scalar is the parser's refusal.
    if (e.kind() == CodexAppServerProtocolError::Kind::invalidJSON) {
      const std::size_t start = line.find_first_not_of(" \t\r\n");
      require(start != std::string_view::npos && line[start] == '[');
    }
  }
}

struct Split {
  std::vector<std::string> lines;
  bool tooLong = false;
};

// The transport's loop: append each chunk, take every line it completes; at the end of the
// output, the partial last line.
// Below the length scripts/fuzz.sh lets inputs grow to, so the over-long path is reached often.
constexpr std::size_t kSmallCap = 1024;

Split split(std::string_view input, std::size_t cap, bool uneven) {
  CodexAppServerLineSplitter splitter(cap);
  Split out;
  std::size_t offset = 0;
  std::size_t chunk = uneven ? 1 : input.size();
  while (offset < input.size() && !out.tooLong) {
    const std::size_t n = std::min(chunk, input.size() - offset);
    splitter.append(input.substr(offset, n));
    offset += n;
    chunk = chunk * 3 + 1;
    for (;;) {
      auto next = splitter.next();
      if (next.status == CodexAppServerLineSplitter::Status::tooLong) out.tooLong = true;
      if (next.status != CodexAppServerLineSplitter::Status::line) break;
      out.lines.push_back(std::move(next.line));
    }
  }
  if (!out.tooLong)
    if (auto rest = splitter.finish()) out.lines.push_back(*std::move(rest));
  require(out.tooLong == splitter.tooLong());
  for (const auto& line : out.lines) {
    // The cap bounds the bytes read; U+FFFD for an invalid byte may take three.
    require(line.size() <= 3 * cap);
    require(line.find('\n') == std::string::npos);
    require(text::isValidUtf8(line));
  }
  return out;
}

void runOne(std::string_view input) {
  // The whole input as one line, as a caller handing the parser any text would.
  parseOne(input);

  // As the transport reads it: the product's cap, the bytes in uneven chunks the way the pipe
  // delivers them. The chunks must not change the lines.
  const std::size_t cap = CodexAppServerPeerContract::maxInboundLineBytes;
  const Split chunked = split(input, cap, true);
  const Split whole = split(input, cap, false);
  require(chunked.lines == whole.lines && chunked.tooLong == whole.tooLong);
  // Valid text read in full: the lines are the text between line feeds, each less the one
  // carriage return before its line feed (a lone CR is JSON white space and stays).
  if (!whole.tooLong && text::isValidUtf8(input)) {
    std::vector<std::string> expected;
    std::size_t from = 0;
    while (from < input.size()) {
      const std::size_t lf = input.find('\n', from);
      std::string_view line = input.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      expected.emplace_back(line);
      if (lf == std::string_view::npos) break;
      from = lf + 1;
    }
    require(whole.lines == expected);
  }
  // A line that is the whole input was parsed above.
  for (const auto& line : chunked.lines)
    if (line != input) parseOne(line);

  // A small cap reaches the over-long path with the short inputs the fuzzer makes: the lines
  // before the first over-long one, then nothing more.
  const Split capped = split(input, kSmallCap, true);
  require(capped.lines.size() <= chunked.lines.size());
  require(std::equal(capped.lines.begin(), capped.lines.end(), chunked.lines.begin()));
  if (!capped.tooLong) require(capped.lines == chunked.lines);
}

}  // namespace

// Each input runs on a stack of 768 KiB, a tenth of the main thread's. Values we keep are
// converted, compared and written by recursions bounded at 512 levels, which fit in 512 KiB
// under the sanitizers (and not in 384 KiB); a walk that follows an agent value's nesting by
// recursion (a copy of the parsed document, say) overflows it at about 1,200 levels, so the deep
// seeds nest 1,500 levels in 3 KB, within the length scripts/fuzz.sh lets inputs grow to.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kestrin::fuzz::SmallStackRunner<std::size_t{768} << 10>::run([input] { runOne(input); });
  return 0;
}
