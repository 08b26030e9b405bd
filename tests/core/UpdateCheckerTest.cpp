// The update checker: version comparison, the check's states, and the release request against a
// loopback server.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/update/GitHubLatestReleaseFetcher.h"
#include "support/LoopbackHttpServer.h"
#include "core/update/UpdateChecker.h"
#include "fakes/core/RecordingAnalytics.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/EventLoop.h"
#include "support/OneShot.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

using test::RecordingAnalytics;

// Answers each fetch with whatever the test sends on its one-shot.
class ScriptedFetcher final : public LatestReleaseFetching {
 public:
  // Each call parks its sender in pending, so the test answers fetch i with pending[i].send. If
  // the stop token ends the wait before an answer, the fetch returns no release and the error
  // "cancelled".
  Task<LatestReleaseFetch> fetchLatestRelease(std::stop_token token) override {
    auto channel = makeOneShot<LatestReleaseFetch>();
    pending.push_back(std::move(channel.first));
    std::optional<LatestReleaseFetch> answer = co_await channel.second.wait(token);
    if (!answer) co_return LatestReleaseFetch{std::nullopt, QStringLiteral("cancelled")};
    co_return std::move(*answer);
  }
  // Senders are kept in the order the fetches began.
  std::vector<OneShotSender<LatestReleaseFetch>> pending;
};

// Every release built here shares the same page URL and has an empty error.
LatestReleaseFetch release(const char* tag) {
  return {LatestRelease{QString::fromLatin1(tag), QUrl(QStringLiteral("https://example.org/releases/1"))}, {}};
}

TEST(UpdateCheckerVersions, ComparesNumbersPositionByPosition) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // Worked case: "v1.2.1" vs "1.2.0" drops the leading v and compares {1,2,1} with {1,2,0}. The
  // third position decides, 1 > 0, so it is newer. "v1.2.0" vs "1.2" pads the shorter one with 0
  // and is equal, so it is not newer.
  const Case cases[] = {
      {"v1.2.1", "1.2.0", true},
      {"v1.2.0", "1.2", false},       // a missing number counts as 0
      {"1.10", "1.9", true},          // numbers, not text
      {"v1.2.1-beta", "1.2.0", false},  // "1-beta" counts as 0
      {"v1.9", "2.0", false},
      {"v0.0.1", "0", true},
      {"V2", "1.99.99", true},
      {"1..2", "1.2", false},         // empty pieces are dropped
      {"1.2.", "1.2", false},
      {"1.+3", "1.2", true},          // a sign is accepted
      {"1.-3", "1.0", false},
      {"1. 3", "1.0", false},         // a space makes the piece 0
      {"vv2", "1", false},            // only one leading v is dropped
      {"1.99999999999999999999", "1.5", false},  // too large to read counts as 0
      {"1.2.3", "1.2.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.latest) + " vs " + c.current);
    EXPECT_EQ(UpdateChecker::isVersion(QString::fromLatin1(c.latest), QString::fromLatin1(c.current)), c.newer);
  }
  // Split on dots, "0-beta" is not a number and reads as 0, giving {1, 0, 3}.
  EXPECT_EQ(UpdateChecker::versionComponents(QStringLiteral("v1.0-beta.3")), (std::vector<std::int64_t>{1, 0, 3}));
}

TEST(UpdateCheckerVersions, TheRunningVersionIsTheApplicationsOrZero) {
  // The application version is global state, so it is saved and restored so that other tests do
  // not see the change.
  const QString saved = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QString());
  EXPECT_EQ(UpdateChecker::defaultCurrentVersion(), QStringLiteral("0"));
  EXPECT_TRUE(UpdateChecker::isVersion(QStringLiteral("v0.0.1"), UpdateChecker::defaultCurrentVersion()));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
  EXPECT_EQ(UpdateChecker::defaultCurrentVersion(), QStringLiteral("1.4.2"));
  QCoreApplication::setApplicationVersion(saved);
}

TEST(UpdateCheckerStates, CheckPublishesItsOutcome) {
  struct Case {
    const char* current;
    LatestReleaseFetch fetch;
    UpdateChecker::State expected;
    std::optional<bool> analyticsUpdateAvailable;
  };
  // A failed fetch is expected to publish a fixed message rather than the fetch's own error text,
  // and to record no analytics event.
  const std::vector<Case> cases = {
      {"1.2.0", release("v1.2.1"),
       UpdateChecker::UpdateAvailable{{QStringLiteral("v1.2.1"), QUrl(QStringLiteral("https://example.org/releases/1")), true}},
       true},
      {"1.2", release("v1.2.0"), UpdateChecker::UpToDate{QStringLiteral("v1.2.0")}, false},
      {"1.2.0", LatestReleaseFetch{std::nullopt, QStringLiteral("the reply has no tag_name")},
       UpdateChecker::Failed{QStringLiteral("Couldn't check for updates")}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    auto fetcher = std::make_shared<ScriptedFetcher>();
    RecordingAnalytics analytics;
    UpdateChecker checker(fetcher, &analytics, QString::fromLatin1(c.current));
    EXPECT_EQ(checker.state(), UpdateChecker::State(UpdateChecker::Idle{}));
    int changes = 0;
    QObject::connect(&checker, &UpdateChecker::stateChanged, [&] { ++changes; });
    // check() starts the fetch and publishes Checking before returning, so the state and the one
    // pending fetch can be checked right away.
    SpawnHandle run = checker.check();
    EXPECT_EQ(checker.state(), UpdateChecker::State(UpdateChecker::Checking{}));
    ASSERT_EQ(fetcher->pending.size(), 1u);
    fetcher->pending[0].send(c.fetch);
    ASSERT_TRUE(test::runUntil([&] { return run.finished(); }));
    EXPECT_EQ(checker.state(), c.expected);
    // Exactly two changes are expected, Checking and then the outcome.
    EXPECT_EQ(changes, 2);
    if (c.analyticsUpdateAvailable) {
      ASSERT_EQ(analytics.events.size(), 1u);
      EXPECT_EQ(analytics.events[0].name(), "update_check_performed");
      EXPECT_EQ(analytics.events[0].properties()["update_available"], *c.analyticsUpdateAvailable);
    } else {
      EXPECT_TRUE(analytics.events.empty());
    }
  }
}

// The second check is answered first with "2.0" and the first check later with "1.0". The final
// state is UpToDate from the first check, so an older check finishing late overwrites a newer
// result.
TEST(UpdateCheckerStates, TheLastCheckToFinishWins) {
  auto fetcher = std::make_shared<ScriptedFetcher>();
  UpdateChecker checker(fetcher, nullptr, QStringLiteral("1.0"));
  SpawnHandle first = checker.check();
  SpawnHandle second = checker.check();
  ASSERT_EQ(fetcher->pending.size(), 2u);
  fetcher->pending[1].send(release("2.0"));
  ASSERT_TRUE(test::runUntil([&] { return second.finished(); }));
  fetcher->pending[0].send(release("1.0"));
  ASSERT_TRUE(test::runUntil([&] { return first.finished(); }));
  EXPECT_EQ(checker.state(), UpdateChecker::State(UpdateChecker::UpToDate{QStringLiteral("1.0")}));
}

// The test keeps its own pointer to the fetcher, so only the checker goes away. The run is
// expected to finish with no answer sent, and send is expected to report false because the waiting
// fetch has already ended.
TEST(UpdateCheckerStates, ACheckerClosedMidCheckIsLeftAlone) {
  auto fetcher = std::make_shared<ScriptedFetcher>();
  SpawnHandle run;
  {
    UpdateChecker checker(fetcher, nullptr, QStringLiteral("1.0"));
    run = checker.check();
  }
  ASSERT_TRUE(test::runUntil([&] { return run.finished(); }));
  EXPECT_FALSE(fetcher->pending[0].send(release("2.0")));
}

// makeFetcher stores the loopback server's address as the update base before the fetcher is built.
// fetch waits at most 20s and yields an empty LatestReleaseFetch if the run never finished.
class ReleaseFetch : public ::testing::Test {
 protected:
  GitHubLatestReleaseFetcher makeFetcher(std::chrono::milliseconds deadline = 5s) {
    defaults.setString(SettingsKeys::updateAPIBaseURL.key(), server.baseURL().toString());
    return GitHubLatestReleaseFetcher(defaults, Clock::system(), deadline);
  }
  LatestReleaseFetch fetch(GitHubLatestReleaseFetcher& fetcher) {
    std::optional<LatestReleaseFetch> out;
    SpawnHandle run = spawn(collect(&fetcher, &out));
    EXPECT_TRUE(test::runUntil([&] { return run.finished(); }, 20s));
    return out.value_or(LatestReleaseFetch{});
  }
  // A default stop_token can never be stopped, so only the fetcher's own deadline can end a slow
  // reply here.
  static Task<void> collect(GitHubLatestReleaseFetcher* fetcher, std::optional<LatestReleaseFetch>* out) {
    LatestReleaseFetch result = co_await fetcher->fetchLatestRelease(std::stop_token{});
    *out = std::move(result);
  }

  test::LoopbackHttpServer server;
  MemoryDefaultsStore defaults;
};

TEST_F(ReleaseFetch, RepliesAreDecodedOrRefused) {
  struct Case {
    const char* what;
    int status;
    QByteArray body;
    std::optional<std::chrono::milliseconds> delay;
    const char* tag;  // null when the fetch must fail
  };
  const QByteArray valid =
      R"({"tag_name":"v1.4.0","html_url":"https://example.org/drembolask/kestrin/releases/tag/v1.4.0","name":"x"})";
  // The decision rests on the body, not the status: a valid body under 500 still succeeds. Links
  // that are not absolute web links are refused, which covers script, file and relative links.
  const std::vector<Case> cases = {
      {"valid", 200, valid, 0ms, "v1.4.0"},
      {"a release body under an error status still counts", 500, valid, 0ms, "v1.4.0"},
      {"not found", 404, R"({"message":"Not Found","documentation_url":"https://docs.example.org"})", 0ms, nullptr},
      {"not JSON", 200, "<html>rate limited</html>", 0ms, nullptr},
      {"empty body", 200, "", 0ms, nullptr},
      {"JSON array", 200, "[1,2]", 0ms, nullptr},
      {"no tag_name", 200, R"({"html_url":"https://example.org/r"})", 0ms, nullptr},
      {"tag_name not text", 200, R"({"tag_name":14,"html_url":"https://example.org/r"})", 0ms, nullptr},
      {"no html_url", 200, R"({"tag_name":"v2"})", 0ms, nullptr},
      {"script link", 200, R"j({"tag_name":"v2","html_url":"javascript:alert(1)"})j", 0ms, nullptr},
      {"file link", 200, R"({"tag_name":"v2","html_url":"file:///etc/passwd"})", 0ms, nullptr},
      {"relative link", 200, R"({"tag_name":"v2","html_url":"/releases/2"})", 0ms, nullptr},
      {"slower than the deadline", 200, valid, 3s, nullptr},
      {"never answers", 200, valid, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.setResponse(c.status, c.body);
    server.setDelay(c.delay);
    // With a 300ms deadline, both the 3s delay and the never-answering server fail in about 300ms,
    // well inside fetch's 20s limit.
    GitHubLatestReleaseFetcher fetcher = makeFetcher(300ms);
    const LatestReleaseFetch result = fetch(fetcher);
    if (c.tag) {
      ASSERT_TRUE(result.release.has_value()) << result.error.toStdString();
      EXPECT_EQ(result.release->tagName, QString::fromLatin1(c.tag));
      // Only the cases using the valid body succeed, so the page is always the same.
      EXPECT_EQ(result.release->page.toString(),
                QStringLiteral("https://example.org/drembolask/kestrin/releases/tag/v1.4.0"));
    } else {
      EXPECT_FALSE(result.release.has_value());
      EXPECT_FALSE(result.error.isEmpty());
    }
  }
}

// The request path is added to the configured base, and the user agent is expected to start with
// "Kestrin/".
TEST_F(ReleaseFetch, AsksForTheLatestReleaseWithAUserAgent) {
  server.setResponse(200, R"({"tag_name":"v1","html_url":"https://example.org/r"})");
  GitHubLatestReleaseFetcher fetcher = makeFetcher();
  ASSERT_TRUE(fetch(fetcher).release.has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/repos/drembolask/kestrin/releases/latest");
  EXPECT_TRUE(server.requests()[0].headers.value("user-agent").startsWith("Kestrin/"));
}

// The server never answers and the deadline is a minute. The run can only finish within 5s if
// destroying the checker abandons the request in flight.
TEST_F(ReleaseFetch, ClosingTheCheckerAbandonsARequestInFlight) {
  server.setDelay(std::nullopt);
  defaults.setString(SettingsKeys::updateAPIBaseURL.key(), server.baseURL().toString());
  SpawnHandle run;
  {
    UpdateChecker checker(std::make_shared<GitHubLatestReleaseFetcher>(defaults, Clock::system(), 60s), nullptr,
                          QStringLiteral("1.0"));
    run = checker.check();
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 1; }));
  }
  // Well before the minute-long deadline.
  EXPECT_TRUE(test::runUntil([&] { return run.finished(); }, 5s));
}

TEST(ReleaseURL, BuiltFromTheConfiguredBase) {
  // A base with or without a trailing slash gives the same path below it. An ftp base, or text
  // that is not a URL, gives an empty URL.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("https://api.github.com"), QStringLiteral("https://api.github.com/repos/drembolask/kestrin/releases/latest")},
      {QStringLiteral("https://git.example.org/api/v3/"),
       QStringLiteral("https://git.example.org/api/v3/repos/drembolask/kestrin/releases/latest")},
      {QStringLiteral("ftp://example.org"), QString()},
      {QStringLiteral("not a url"), QString()},
  };
  for (const auto& [base, expected] : cases) {
    SCOPED_TRACE(base.toStdString());
    EXPECT_EQ(GitHubLatestReleaseFetcher::releaseURLFor(base).toString(), expected);
  }
  // With nothing stored, the fetcher falls back to the public API host.
  MemoryDefaultsStore defaults;
  EXPECT_EQ(GitHubLatestReleaseFetcher(defaults).releaseURL().toString(),
            QStringLiteral("https://api.github.com/repos/drembolask/kestrin/releases/latest"));
}

// The fetch is expected to fail before any connection is made, so the server records no request.
TEST_F(ReleaseFetch, AnUnusableBaseFailsWithoutARequest) {
  defaults.setString(SettingsKeys::updateAPIBaseURL.key(), QStringLiteral("ftp://example.org"));
  GitHubLatestReleaseFetcher fetcher(defaults);
  EXPECT_FALSE(fetch(fetcher).release.has_value());
  EXPECT_TRUE(server.requests().empty());
}

// Against the real fetcher, "0.1.9" vs "v0.2.0" compares {0,1,9} with {0,2,0}. The second position
// decides, 2 > 1, so an update is reported and one analytics event is recorded.
TEST_F(ReleaseFetch, TheCheckerReportsANewerReleaseFromTheServer) {
  server.setResponse(200, R"({"tag_name":"v0.2.0","html_url":"https://example.org/r/v0.2.0"})");
  defaults.setString(SettingsKeys::updateAPIBaseURL.key(), server.baseURL().toString());
  RecordingAnalytics analytics;
  UpdateChecker checker(std::make_shared<GitHubLatestReleaseFetcher>(defaults), &analytics, QStringLiteral("0.1.9"));
  SpawnHandle run = checker.check();
  ASSERT_TRUE(test::runUntil([&] { return run.finished(); }));
  EXPECT_EQ(checker.state(), UpdateChecker::State(UpdateChecker::UpdateAvailable{
                                 {QStringLiteral("v0.2.0"), QUrl(QStringLiteral("https://example.org/r/v0.2.0")), true}}));
  EXPECT_EQ(analytics.events.size(), 1u);
}

}  // namespace
}  // namespace kestrin
