// The shared task helpers: values, exceptions and time-outs come back as the test expects, and a
// task that outlives a timed-out wait writes only into its own outcome, never into a dead frame.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "support/OneShot.h"
#include "support/TaskOutcome.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build sees a write into the stack of a function that has returned only with this.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

// Ends when the test sends it a value (a negative one makes it throw), or never.
Task<int> valueWhenSent(OneShotReceiver<int> rx) {
  std::optional<int> v = co_await rx.wait();
  if (!v) throw std::runtime_error("abandoned");
  if (*v < 0) throw std::runtime_error("told to fail");
  co_return *v;
}

// What a call gave: its value, or the message of what it threw.
std::string resultOf(const std::function<std::string()>& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

TEST(TaskOutcome, ValuesExceptionsAndTimeOuts) {
  enum class Ending { value, exception, never };
  struct Case {
    const char* name;
    Ending ending;
    std::string runTaskGives;
    std::string runToEndGives;
    bool finishDone;
    std::string finishError;
  };
  const std::vector<Case> cases = {
      {"finishes with a value", Ending::value, "7", "7", true, "(no error)"},
      {"throws", Ending::exception, "told to fail", "told to fail", true, "told to fail"},
      {"never finishes", Ending::never, "task did not finish in time", "(nothing)", false, "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OneShotSender<int>> senders;  // a task that never ends keeps its sender open
    auto make = [&c, &senders] {
      auto [tx, rx] = makeOneShot<int>();
      if (c.ending == Ending::value) tx.send(7);
      if (c.ending == Ending::exception) tx.send(-1);
      senders.push_back(std::move(tx));
      return valueWhenSent(std::move(rx));
    };

    EXPECT_EQ(resultOf([&] { return std::to_string(test::runTask(make(), 50ms)); }), c.runTaskGives);
    EXPECT_EQ(resultOf([&] {
                const std::optional<int> v = test::runToEnd(make(), 50ms);
                return v ? std::to_string(*v) : std::string("(nothing)");
              }),
              c.runToEndGives);
    const auto outcome = test::finish(make(), 50ms);
    EXPECT_EQ(outcome->done, c.finishDone);
    EXPECT_EQ(test::errorText(outcome), c.finishError);
    EXPECT_EQ(outcome->value.has_value(), c.ending == Ending::value);

    destroyAllSpawned();
  }
}

TEST(TaskOutcome, ATaskThatOutlivesATimedOutWaitWritesIntoItsOwnOutcome) {
  struct Case {
    const char* name;
    std::function<std::string(Task<int>)> wait;
    std::string gives;
  };
  const std::vector<Case> cases = {
      {"runToEnd gives nothing",
       [](Task<int> task) {
         const std::optional<int> v = test::runToEnd(std::move(task), 20ms);
         return v ? std::to_string(*v) : std::string("(nothing)");
       },
       "(nothing)"},
      {"runTask throws", [](Task<int> task) { return std::to_string(test::runTask(std::move(task), 20ms)); },
       "task did not finish in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = liveSpawnedCount();
    auto [tx, rx] = makeOneShot<int>();
    EXPECT_EQ(resultOf([&] { return c.wait(valueWhenSent(std::move(rx))); }), c.gives);
    // The wait has returned and its frame is gone; the task finishes now and stores its value.
    // A store into that frame is a stack-use-after-return under ASan.
    EXPECT_EQ(liveSpawnedCount(), before + 1);
    EXPECT_TRUE(tx.send(42));
    test::drainEvents();
    EXPECT_EQ(liveSpawnedCount(), before);
  }
}
