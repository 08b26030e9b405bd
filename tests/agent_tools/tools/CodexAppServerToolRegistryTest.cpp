// The tool registry: which handler a call reaches by its (namespace, name), the fallback, and the
// one unsupported answer for a call nobody serves.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent_tools/tools/CodexAppServerToolRegistry.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {
namespace {

using Registry = CodexAppServerToolRegistry;
using Request = CodexAppServerDynamicToolCallRequest;
using Result = CodexAppServerDynamicToolCallResult;

// Only the namespace and name vary between specs; the description and the empty-object schema are
// the same for all, so the tests tell tools apart by namespace and name alone.
CodexAppServerDynamicToolSpec spec(std::optional<std::string> ns, const char* name) {
  return {name, std::move(ns), "d", CodexAppServerJSONValue::from(nlohmann::json::object())};
}

// The handler answers with its label, a colon and the request's display name, so the table can see
// which handler served a call; for example answering("tool") on call("kestrin", "tool") gives
// "tool:kestrin.tool".
Registry::Handler answering(std::string who) {
  return [who](Request request, std::stop_token) -> Task<Result> {
    co_return Result(true, who + ":" + request.displayName());
  };
}

// Only the namespace and the tool are set; every other request field keeps its default, and
// dispatch is expected to route on these two.
Request call(std::optional<std::string> ns, std::string tool) {
  Request r;
  r.toolNamespace = std::move(ns);
  r.tool = std::move(tool);
  return r;
}

// Sorted output would put "a" first, so this checks insertion order; the spec added with a null
// handler is still listed.
TEST(CodexAppServerToolRegistryTest, SpecsKeepTheirOrder) {
  Registry registry;
  registry.add(spec(Registry::kNamespace, "b"), answering("b"));
  registry.add(spec(Registry::kNamespace, "a"), nullptr);
  registry.add(spec(std::nullopt, "c"), answering("c"));
  std::vector<std::string> names;
  for (const auto& s : registry.specs()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(CodexAppServerToolRegistryTest, DispatchTable) {
  struct Case {
    const char* name;
    bool withFallback;
    Request request;
    bool success;
    std::string text;
  };
  // The display name is "namespace.tool", or just the tool when there is no namespace, and that is
  // also the form inside the "Unsupported dynamic tool" text.
  const Case cases[] = {
      {"a tool by namespace and name", false, call("kestrin", "tool"), true, "tool:kestrin.tool"},
      {"the first of two with one key serves", false, call("kestrin", "twice"), true, "first:kestrin.twice"},
      {"a tool without a namespace", false, call(std::nullopt, "bare"), true, "bare:bare"},
      {"a namespace-less call never matches a namespaced tool", false, call(std::nullopt, "tool"), false,
       "Unsupported dynamic tool: tool"},
      {"a namespaced call never matches a namespace-less tool", false, call("kestrin", "bare"), false,
       "Unsupported dynamic tool: kestrin.bare"},
      {"names are case-sensitive", false, call("kestrin", "Tool"), false, "Unsupported dynamic tool: kestrin.Tool"},
      {"another namespace", false, call("other", "tool"), false, "Unsupported dynamic tool: other.tool"},
      {"a listed tool without a handler", false, call("kestrin", "listed"), false,
       "Unsupported dynamic tool: kestrin.listed"},
      {"the fallback takes what no tool matches", true, call("other", "tool"), true, "fallback:other.tool"},
      {"the fallback leaves a listed tool without a handler alone", true, call("kestrin", "listed"), false,
       "Unsupported dynamic tool: kestrin.listed"},
      {"a matched tool wins over the fallback", true, call("kestrin", "tool"), true, "tool:kestrin.tool"},
  };
  // Each case gets a fresh registry, so a fallback set in one case cannot reach the next.
  for (const Case& c : cases) {
    Registry registry;
    registry.add(spec(Registry::kNamespace, "tool"), answering("tool"));
    // Two handlers share one key; the table expects "first:kestrin.twice", so the earlier add
    // wins.
    registry.add(spec(Registry::kNamespace, "twice"), answering("first"));
    registry.add(spec(Registry::kNamespace, "twice"), answering("second"));
    registry.add(spec(std::nullopt, "bare"), answering("bare"));
    // A null handler keeps the tool listed, but dispatch answers it as unsupported even when a
    // fallback is set.
    registry.add(spec(Registry::kNamespace, "listed"), nullptr);
    if (c.withFallback) registry.setFallback(answering("fallback"));
    auto out = finish(registry.dispatch(c.request, {}));
    // Matched or not, dispatch ends with a value holding exactly one content item; an unsupported
    // call is a failed result, not a missing value.
    ASSERT_TRUE(out->value) << c.name;
    EXPECT_EQ(out->value->success, c.success) << c.name;
    ASSERT_EQ(out->value->contentItems.size(), 1u) << c.name;
    EXPECT_EQ(out->value->contentItems[0].value, c.text) << c.name;
  }
}

}  // namespace
}  // namespace kestrin::test
