// Product-analytics events: names, property keys and JSON types, and delivery to a loopback
// ingestion server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/analytics/KestrinAnalytics.h"
#include "support/LoopbackHttpServer.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/EventLoop.h"

namespace kestrin {
namespace {

using Event = KestrinAnalyticsEvent;
using json = nlohmann::json;

// The JSON type of every property, so 12 (integer) and 12.0 (real) are told apart.
std::map<std::string, std::string> typesOf(const json& object) {
  // Collapses a flat JSON object into a key-to-type map. Nested arrays, objects and nulls all
  // become "other", so only scalar properties are told apart.
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : object.items()) {
    if (value.is_boolean()) out[key] = "boolean";
    else if (value.is_number_integer()) out[key] = "integer";
    else if (value.is_number_float()) out[key] = "real";
    else if (value.is_string()) out[key] = "text";
    else out[key] = "other";
  }
  return out;
}

// One expected event: the event itself, the wire name it must report, and its property object.
// Both the naming test and the delivery test use this table.
struct EventCase {
  Event event;
  std::string name;
  json properties;  // written with the exact JSON types expected
};

// Builds the 21 events fresh on each call: ten with properties and eleven Plain ones whose
// properties are an empty object. Integer literals here demand integers on the wire, so a count
// sent as 42.0 fails.
std::vector<EventCase> allEvents() {
  using P = Event::Plain;
  // TurnCompleted is given 12.34 seconds but expects 12.3, the rounded value checked in the
  // duration test. The other numbers must come through unchanged.
  return {
      {Event::DictationCompleted{42, true}, "dictation_completed",
       json{{"transcript_characters", 42}, {"via_steer", true}}},
      {Event::SystemDictationInserted{false, "email", 120, 900, 35, "replaced"}, "system_dictation_inserted",
       json{{"used_fallback_text", false},
            {"app_category", "email"},
            {"format_ms", 120},
            {"total_ms", 900},
            {"raw_visible_ms", 35},
            {"replacement", "replaced"}}},
      {Event::SystemDictationCopiedToClipboard{80, 400, "kept_identical"}, "system_dictation_copied_to_clipboard",
       json{{"format_ms", 80}, {"total_ms", 400}, {"replacement", "kept_identical"}}},
      {Event::SystemDictationClipboardUnavailable{0, 300, "legacy_disabled"}, "system_dictation_clipboard_unavailable",
       json{{"format_ms", 0}, {"total_ms", 300}, {"replacement", "legacy_disabled"}}},
      {Event::SystemDictationEdited{"chat", 200, 1500, "applied", 17, 9}, "system_dictation_edited",
       json{{"app_category", "chat"},
            {"format_ms", 200},
            {"total_ms", 1500},
            {"outcome", "applied"},
            {"selected_characters", 17},
            {"instruction_characters", 9}}},
      {Event::TurnStarted{"workspaceWrite"}, "turn_started", json{{"sandbox_policy", "workspaceWrite"}}},
      {Event::TurnCompleted{true, 12.34}, "turn_completed", json{{"success", true}, {"duration_seconds", 12.3}}},
      {Event::ApprovalResolved{false}, "approval_resolved", json{{"accepted", false}}},
      {Event::TypedMessageSent{5, true}, "typed_message_sent", json{{"characters", 5}, {"was_edited", true}}},
      {Event::UpdateCheckPerformed{true}, "update_check_performed", json{{"update_available", true}}},
      {P::appLaunched, "app_launched", json::object()},
      {P::systemDictationStarted, "system_dictation_started", json::object()},
      {P::steerSent, "steer_sent", json::object()},
      {P::steerFailed, "steer_failed", json::object()},
      {P::runStopped, "run_stopped", json::object()},
      {P::approvalRequested, "approval_requested", json::object()},
      {P::settingsPanelOpened, "settings_panel_opened", json::object()},
      {P::toolbarExpanded, "toolbar_expanded", json::object()},
      {P::newChatStarted, "new_chat_started", json::object()},
      {P::onboardingStarted, "onboarding_started", json::object()},
      {P::onboardingCompleted, "onboarding_completed", json::object()},
  };
}

TEST(KestrinAnalyticsEvent, EveryEventHasItsNameKeysAndTypes) {
  const auto cases = allEvents();
  // The count catches an event dropped from the table. The set's size at the end proves no two
  // events share a wire name.
  ASSERT_EQ(cases.size(), 21u);
  std::set<std::string> names;
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.event.name(), c.name);
    // Serializing and reparsing checks what would actually be sent rather than the in-memory
    // object.
    const json actual = json::parse(c.event.properties().dump());
    EXPECT_EQ(actual, c.properties);
    // nlohmann::json equality treats 12 and 12.0 as equal. This type comparison is what catches a
    // property that changed from integer to real or back.
    EXPECT_EQ(typesOf(actual), typesOf(c.properties));
    EXPECT_TRUE(actual.is_object());
    names.insert(c.name);
  }
  EXPECT_EQ(names.size(), 21u);
}

// Each pair is seconds given and the value expected. 2.25 becomes 2.3 and -0.05 becomes -0.1, so
// halves round away from zero in both directions. 99.96 carries over to 100.0, and NaN and
// infinity are sent as 0.0.
TEST(KestrinAnalyticsEvent, DurationIsRoundedToTenthsHalfAwayFromZero) {
  const std::vector<std::pair<double, double>> cases = {
      {12.34, 12.3}, {0.05, 0.1}, {0.04, 0.0}, {2.25, 2.3}, {-0.05, -0.1}, {7.0, 7.0}, {99.96, 100.0},
      {std::numeric_limits<double>::quiet_NaN(), 0.0}, {std::numeric_limits<double>::infinity(), 0.0},
  };
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    const json props = json::parse(Event(Event::TurnCompleted{false, seconds}).properties().dump());
    // Whole results such as 7.0 and the 0.0 that replaces NaN must still be serialized as reals.
    EXPECT_TRUE(props["duration_seconds"].is_number_float());
    EXPECT_DOUBLE_EQ(props["duration_seconds"].get<double>(), expected);
  }
}

TEST(KestrinAnalyticsEvent, CharactersAreCountedAsPeopleSeeThem) {
  // A family emoji is one character; "é" written as e plus a combining accent is one too.
  EXPECT_EQ(Event::characterCount(QString::fromUtf8("h\u00e9llo")), 5);
  EXPECT_EQ(Event::characterCount(QString::fromUtf8("he\u0301llo")), 5);
  // Three people joined by two zero-width joiners form one visible character, and "!" makes two.
  EXPECT_EQ(Event::characterCount(QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467!")), 2);
  // A null string counts as zero characters.
  EXPECT_EQ(Event::characterCount(QString()), 0);
}

// Each delivery test gets a fresh loopback server and an in-memory defaults store. The clients it
// builds read their token and endpoint from that store.
class KestrinAnalyticsDelivery : public ::testing::Test {
 protected:
  // The refusal test passes empty or unusable strings here to build its missing and bad cases.
  void configure(const QString& token, const QString& endpoint) {
    defaults.setString(SettingsKeys::analyticsProjectToken.key(), token);
    defaults.setString(SettingsKeys::analyticsIngestionURL.key(), endpoint);
  }
  // The server's own base URL plus "/capture/". The delivery test checks that path on every
  // request.
  QString endpoint() const { return server.baseURL().toString() + QStringLiteral("/capture/"); }

  test::LoopbackHttpServer server;
  MemoryDefaultsStore defaults;
  const QString token = QStringLiteral("abc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG");
};

// All 21 events go through one client. The first wait proves each capture produced a request. The
// second waits for the client to finish with every reply before the bodies are checked.
TEST_F(KestrinAnalyticsDelivery, EveryEventArrivesAsOneJsonPost) {
  server.setResponse(200, R"({"status":1})");
  configure(token, endpoint());
  KestrinAnalytics analytics(defaults);
  const auto cases = allEvents();
  for (const EventCase& c : cases) analytics.capture(c.event);
  ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == cases.size(); }));
  ASSERT_TRUE(test::runUntil([&] { return analytics.requestsInFlight() == 0; }));

  std::map<std::string, json> received;
  std::set<std::string> distinctIds;
  for (const test::RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/capture/");
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    // Header names are looked up in lowercase. Only the "Kestrin/" prefix of the agent is fixed.
    EXPECT_TRUE(r.headers.value("user-agent").startsWith("Kestrin/"));
    const json body = json::parse(r.body.toStdString());
    EXPECT_EQ(body["api_key"], token.toStdString());
    distinctIds.insert(body["distinct_id"].get<std::string>());
    // Bodies are keyed by event name. Since names are unique, each expected event finds exactly
    // its own body.
    received[body["event"].get<std::string>()] = body["properties"];
  }
  // Every event from one client carries the same distinct_id.
  EXPECT_EQ(distinctIds.size(), 1u);
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(received.count(c.name));
    EXPECT_EQ(received[c.name], c.properties);
    EXPECT_EQ(typesOf(received[c.name]), typesOf(c.properties));
  }
}

// Each case builds a fresh client and captures two events. None may start sending or leave a
// request in flight. Because the server is checked once at the end, a request from any case fails
// the test.
TEST_F(KestrinAnalyticsDelivery, NothingIsSentWithoutTokenOrUsableEndpoint) {
  struct Case {
    const char* what;
    QString token;
    QString endpoint;
  };
  const std::vector<Case> cases = {
      {"no token", QString(), endpoint()},
      {"blank token", QStringLiteral("   "), endpoint()},
      {"no endpoint", token, QString()},
      {"neither", QString(), QString()},
      {"plain http to another machine", token, QStringLiteral("http://192.0.2.1/capture/")},
      {"not a web address", token, QStringLiteral("file:///tmp/events")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.token, c.endpoint);
    KestrinAnalytics analytics(defaults);
    analytics.capture(Event::Plain::appLaunched);
    analytics.capture(Event::TurnStarted{"readOnly"});
    EXPECT_FALSE(analytics.isSending());
    EXPECT_EQ(analytics.requestsInFlight(), 0);
    // Lets any request queued later on the event loop reach the server before the next case and
    // the final check.
    test::drainEvents();
  }
  EXPECT_TRUE(server.requests().empty());
}

// The first capture happens without a token. Supplying a token afterwards, capturing again and
// calling setUpIfNeeded must still send nothing, so the settings are read once, at the first
// capture.
TEST_F(KestrinAnalyticsDelivery, SettingsAreReadOnceAtTheFirstEvent) {
  configure(QString(), endpoint());
  KestrinAnalytics analytics(defaults);
  analytics.capture(Event::Plain::appLaunched);
  configure(token, endpoint());
  analytics.capture(Event::Plain::steerSent);
  analytics.setUpIfNeeded();
  EXPECT_FALSE(analytics.isSending());
  test::drainEvents();
  EXPECT_TRUE(server.requests().empty());
}

// The server never answers here. The client gets a 200 ms deadline, and the five-second wait gives
// it ample room to give the request up.
TEST_F(KestrinAnalyticsDelivery, AnUnansweredPostIsGivenUpAtTheDeadline) {
  server.setDelay(std::nullopt);
  configure(token, endpoint());
  KestrinAnalytics analytics(defaults, Clock::system(), std::chrono::milliseconds(200));
  analytics.capture(Event::Plain::runStopped);
  // The capture starts the request at once, so one request is in flight before the event loop
  // runs.
  EXPECT_EQ(analytics.requestsInFlight(), 1);
  ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 1; }));
  EXPECT_TRUE(test::runUntil([&] { return analytics.requestsInFlight() == 0; }, std::chrono::seconds(5)));
}

// The client is destroyed while its request is still unanswered. After draining the event loop,
// the server has still seen exactly one request.
TEST_F(KestrinAnalyticsDelivery, ClosingTheClientDropsRequestsInFlight) {
  server.setDelay(std::nullopt);
  configure(token, endpoint());
  {
    KestrinAnalytics analytics(defaults);
    analytics.capture(Event::Plain::toolbarExpanded);
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 1; }));
  }
  test::drainEvents();
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace kestrin
