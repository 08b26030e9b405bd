// Measures agent turns and prints one "name<TAB>value<TAB>unit" row per figure:
//  - request to turnStarted on a cold connection (child start, handshake, turn/start) and on a
//    reused thread, against the pinned Codex offline with the mock model;
//  - our own time per turn with Codex: wall time minus the time spent waiting for the child;
//  - our own time per turn against an in-memory agent that answers at once.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_client/turns/CodexAppServerExecutor.h"
#include "support/CodexAppServerMemoryTransport.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "platform/process/ChildProcess.h"
#include "support/Spawn.h"

namespace kestrin {
namespace {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Returns the elapsed time as fractional milliseconds, so sub-millisecond waits still add up in
// the sums below.
double msSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Pumps Qt events, blocking at most 5 ms per pass, until `done` holds; returns false only when the
// deadline passes first. `done` is checked before the deadline, so a condition that is already
// true returns true at once.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// Adds up the time a reader spends suspended in nextLine(): time that belongs to the child.
class TimingTransport final : public CodexAppServerTransporting {
 public:
  // `waitingMs` is written on every read, so the double it points to (a Bench field) must outlive
  // this transport.
  TimingTransport(std::shared_ptr<CodexAppServerTransporting> inner, double* waitingMs)
      : inner_(std::move(inner)), waitingMs_(waitingMs) {}
  void send(std::string line) override { inner_->send(std::move(line)); }
  // The static coroutine takes the inner transport by value, so the coroutine frame holds its own
  // reference while the read is suspended.
  Task<CodexAppServerLineRead> nextLine(std::stop_token token) override { return timed(inner_, waitingMs_, token); }
  void terminate() override { inner_->terminate(); }

 private:
  static Task<CodexAppServerLineRead> timed(std::shared_ptr<CodexAppServerTransporting> inner, double* waitingMs,
                                            std::stop_token token) {
    // The span covers the whole suspension in the inner read, so the sum is time spent waiting for
    // the child rather than time spent in our code.
    const auto start = SteadyClock::now();
    auto read = co_await inner->nextLine(token);
    *waitingMs += msSince(start);
    co_return read;
  }
  std::shared_ptr<CodexAppServerTransporting> inner_;
  double* waitingMs_;
};

// Per-executor figures: `waitingMs` and `startingMs` are reset before each turn and subtracted
// from its wall time; `memory` keeps the in-memory transport reachable.
struct Bench {
  double waitingMs = 0;
  double startingMs = 0;
  std::shared_ptr<CodexAppServerMemoryTransport> memory;
};

// Child start time goes into `startingMs` so that a cold turn's overhead can exclude it; the
// started transport is then wrapped so its reads are timed too.
Task<CodexAppServerSessionStore::Transport> startCodex(Bench* bench, std::stop_token token) {
  const auto start = SteadyClock::now();
  CodexAppServerStdioTransport::Launch launch;
  launch.program = "bash";
  launch.arguments = {std::string(KESTRIN_SOURCE_DIR) + "/scripts/run-codex-offline.sh", "app-server"};
  launch.workingDirectory = std::getenv("HOME") ? std::getenv("HOME") : "/";
  auto started = co_await CodexAppServerStdioTransport::start(std::move(launch), token);
  bench->startingMs += msSince(start);
  std::shared_ptr<CodexAppServerTransporting> inner(std::move(started));
  co_return std::make_shared<TimingTransport>(inner, &bench->waitingMs);
}

// Answers each request synchronously from inside `send`. `initialize` and `thread/start` are
// echoed with the request's id; `turn/start` gets 22 lines (started, 20 deltas, completed), which
// is the count named in the memory row. The callback captures a raw pointer, not the shared_ptr,
// so it holds no reference to its own transport.
Task<CodexAppServerSessionStore::Transport> openMemory(Bench* bench, std::stop_token) {
  auto memory = std::make_shared<CodexAppServerMemoryTransport>();
  CodexAppServerMemoryTransport* raw = memory.get();
  memory->onSend([raw](const std::string& line) {
    const json m = json::parse(line);
    const std::string method = m.value("method", "");
    if (method == "initialize") raw->pushLine(json{{"id", m["id"]}, {"result", json::object()}}.dump());
    if (method == "thread/start")
      raw->pushLine(json{{"id", m["id"]}, {"result", {{"thread", {{"id", "thr"}}}}}}.dump());
    if (method == "turn/start") {
      raw->pushLine(R"({"method":"turn/started","params":{"threadId":"thr","turn":{"id":"t"}}})");
      for (int i = 0; i < 20; ++i) raw->pushLine(R"({"method":"item/agentMessage/delta","params":{"delta":"word "}})");
      raw->pushLine(R"({"method":"turn/completed","params":{"threadId":"thr","turn":{"id":"t","status":"completed"}}})");
    }
  });
  bench->memory = memory;
  co_return memory;
}

// `toStartedMs` stays -1 when no TurnStarted progress arrived before the turn ended or timed out.
struct TurnTiming {
  double toStartedMs = -1;
  double totalMs = 0;
  bool succeeded = false;
};

TurnTiming runOne(CodexAppServerExecutor& executor, SteadyClock::time_point* startedAt, const std::string& prompt) {
  CodexAppServerTurnRequest request;
  request.prompt = prompt;
  request.cwd = std::getenv("HOME") ? std::getenv("HOME") : "/";
  // Shared ownership keeps the result slot alive if `runUntil` gives up and this function returns
  // while the coroutine is still pending.
  auto out = std::make_shared<std::optional<WorkspaceCommandResult>>();
  struct Runner {
    static Task<void> run(CodexAppServerExecutor* executor, CodexAppServerTurnRequest request,
                          std::shared_ptr<std::optional<WorkspaceCommandResult>> out) {
      auto result = co_await executor->runTurn(std::move(request));
      *out = std::move(result);
    }
  };
  const auto start = SteadyClock::now();
  *startedAt = SteadyClock::time_point{};
  spawn(Runner::run(&executor, std::move(request), out));
  // A turn against the mock takes a second or two; a minute only guards against a hang.
  runUntil([&] { return out->has_value(); }, 60s);
  TurnTiming t;
  t.totalMs = msSince(start);
  if (*startedAt != SteadyClock::time_point{})
    t.toStartedMs = std::chrono::duration<double, std::milli>(*startedAt - start).count();
  // A timed-out turn leaves `out` empty and counts as a failure.
  t.succeeded = out->has_value() && (*out)->status == WorkspaceCommandResultStatus::succeeded;
  return t;
}

CodexAppServerExecutor::Options options(Bench* bench, SteadyClock::time_point* startedAt, bool real) {
  CodexAppServerExecutor::Options o;
  o.turnTimeout = 60s;
  if (real)
    o.makeTransport = [bench](std::stop_token token) { return startCodex(bench, token); };
  else
    o.makeTransport = [bench](std::stop_token token) { return openMemory(bench, token); };
  o.progressHandler = [startedAt](const CodexAppServerTurnProgress& p) {
    if (std::holds_alternative<CodexAppServerTurnProgress::TurnStarted>(p.value)) *startedAt = SteadyClock::now();
  };
  return o;
}

// Takes the upper middle element for even sizes: the 15 reused figures (3 rounds × 5) give index
// 7, and the 3 cold figures give index 1. Returns -1 when there is nothing to take.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void row(const char* name, double value, const char* unit) { std::printf("%s\t%.3f\t%s\n", name, value, unit); }

int run() {
  SteadyClock::time_point startedAt;
  int failures = 0;

  // Real Codex: a few cold connections, each followed by reused-thread turns.
  std::vector<double> cold, reused, overhead;
  for (int round = 0; round < 3; ++round) {
    Bench bench;
    CodexAppServerExecutor executor(options(&bench, &startedAt, true));
    // Turn 0 of each executor opens the connection (the cold case); turns 1 to 5 reuse the thread.
    for (int i = 0; i < 6; ++i) {
      bench.waitingMs = 0;
      bench.startingMs = 0;
      const auto t = runOne(executor, &startedAt, "benchmark turn " + std::to_string(i));
      failures += !t.succeeded;
      (i == 0 ? cold : reused).push_back(t.toStartedMs);
      // Overhead counts only reused turns. For example, 1500 ms wall minus 1400 ms waiting minus 0
      // ms starting gives 40 ms.
      if (i > 0) overhead.push_back(t.totalMs - bench.waitingMs - bench.startingMs);
    }
    // Drops the session so the child of this round is ended before the next executor starts its
    // own.
    executor.invalidateSession();
  }
  // Gives exited children up to 20 s to be reaped before printing, so no child is left running
  // while the in-memory run is measured.
  runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 20s);
  row("codex_cold_request_to_turn_started_median", median(cold), "ms");
  row("codex_reused_request_to_turn_started_median", median(reused), "ms");
  row("codex_own_time_per_turn_median", median(overhead), "ms");

  // In-memory agent: everything measured is ours.
  {
    Bench bench;
    CodexAppServerExecutor executor(options(&bench, &startedAt, false));
    // This uncounted turn opens the in-memory transport and thread, so the timed loop measures
    // reused turns only.
    runOne(executor, &startedAt, "warm up");
    const int turns = 2000;
    const auto start = SteadyClock::now();
    for (int i = 0; i < turns; ++i) failures += !runOne(executor, &startedAt, "turn").succeeded;
    // Milliseconds × 1000 / turns gives microseconds per turn; for example, 3000 ms over 2000
    // turns prints 1500 us.
    row("memory_own_time_per_turn_22_lines", msSince(start) * 1000.0 / turns, "us");
  }
  if (failures) std::fprintf(stderr, "%d benchmark turns did not succeed\n", failures);
  destroyAllSpawned();
  // The exit status is 1 if any turn, Codex or in-memory, did not succeed.
  return failures ? 1 : 0;
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return kestrin::run();
}
