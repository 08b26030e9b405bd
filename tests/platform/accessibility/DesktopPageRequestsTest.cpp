// The board of pages applications were asked to show: a request stands for the process it was
// handed to and for the processes that one started (a launcher script that runs the browser), and
// answering one request leaves a later hand-over to the same process standing.

#include "platform/accessibility/DesktopPageRequests.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrin {
namespace {

using namespace std::chrono_literals;

// A child of this test process that waits until it is ended.
class ChildProcess {
 public:
  ChildProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST(DesktopPageRequestsTest, ARequestStandsForItsProcessAndThoseItStarted) {
  DesktopPageRequests requests;
  ChildProcess child;
  ASSERT_GT(child.pid(), 0);
  EXPECT_TRUE(requests.empty());
  EXPECT_FALSE(requests.pendingFor(child.pid()));

  const auto at = std::chrono::steady_clock::now();
  requests.handedOver(::getpid(), at);
  EXPECT_FALSE(requests.empty());
  for (const pid_t pid : {::getpid(), child.pid()}) {
    const auto request = requests.pendingFor(pid);
    ASSERT_TRUE(request) << pid;
    EXPECT_EQ(request->pid, ::getpid());
    EXPECT_EQ(request->handedAt, at);
  }
  // Not the process that started this one.
  EXPECT_FALSE(requests.pendingFor(::getppid()));

  requests.settle(*requests.pendingFor(child.pid()));
  EXPECT_FALSE(requests.pendingFor(child.pid()));
  EXPECT_TRUE(requests.empty());
}

TEST(DesktopPageRequestsTest, AnsweringARequestLeavesALaterHandOverStanding) {
  DesktopPageRequests requests;
  const auto first = std::chrono::steady_clock::now();
  requests.handedOver(::getpid(), first);
  const auto answered = *requests.pendingFor(::getpid());
  // A second address while the first page was being waited for.
  requests.handedOver(::getpid(), first + 1s);
  requests.settle(answered);
  const auto standing = requests.pendingFor(::getpid());
  ASSERT_TRUE(standing);
  EXPECT_EQ(standing->handedAt, first + 1s);
}

}  // namespace
}  // namespace kestrin
