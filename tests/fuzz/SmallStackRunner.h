#pragma once
// Runs each fuzz input on a small stack of its own, so a walk that recurses once per level of a
// deep input overflows on inputs a few kilobytes long instead of needing ones too long to mutate
// quickly. Each target picks the smallest stack its own bounded recursion fits in, with room to
// spare. The stack is a context switched to on the fuzzer's own thread: handing every input to a
// second thread (a wake-up and a switch between cores each way) cost a fifth of a small input's
// time. A guard page below the stack turns an overflow into a fault the sanitizer reports as one.

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <functional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIN_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRIN_FUZZ_ASAN 1
#endif
#ifdef KESTRIN_FUZZ_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace kestrin::fuzz {

template <std::size_t StackBytes>
class SmallStackRunner {
 public:
  static constexpr std::size_t kStackBytes = StackBytes;

  // Runs work on the small stack and returns once it has.
  static void run(const std::function<void()>& work) { instance().enter(work); }

 private:
  // Never destroyed: its stack holds the loop's frame, suspended between inputs, until the
  // process ends.
  static SmallStackRunner& instance() {
    static SmallStackRunner* const runner = new SmallStackRunner;
    return *runner;
  }

  SmallStackRunner() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED || mprotect(mapping, page, PROT_NONE) != 0) std::abort();
    stack_ = static_cast<char*>(mapping) + page;
    if (getcontext(&small_) != 0) std::abort();
    small_.uc_stack.ss_sp = stack_;
    small_.uc_stack.ss_size = kStackBytes;
    small_.uc_link = nullptr;  // the loop never returns
    makecontext(&small_, &SmallStackRunner::loop, 0);
    // The sanitizer clears the shadow of a context's whole stack at every switch into it when
    // the context names its stack; only makecontext needs the name. Each input's frames unpoison
    // themselves as they return, and a throw unpoisons the stack it unwinds.
    small_.uc_stack = stack_t{};
  }

  void enter(const std::function<void()>& work) {
    work_ = &work;
    void* fakeStack = nullptr;
    startSwitch(&fakeStack, stack_, kStackBytes);
    if (swapcontext(&caller_, &small_) != 0) std::abort();
    finishSwitch(fakeStack, nullptr, nullptr);
  }

  // Entered once, on the small stack; each turn runs one input and switches back.
  static void loop() {
    SmallStackRunner& runner = instance();
    finishSwitch(nullptr, &runner.callerBottom_, &runner.callerSize_);
    for (;;) {
      (*runner.work_)();
      runner.work_ = nullptr;
      startSwitch(&runner.fakeStack_, runner.callerBottom_, runner.callerSize_);
      if (swapcontext(&runner.small_, &runner.caller_) != 0) std::abort();
      finishSwitch(runner.fakeStack_, &runner.callerBottom_, &runner.callerSize_);
    }
  }

  // The sanitizer is told which stack is in use, so its reports and its bookkeeping of
  // stack memory follow the switch.
  static void startSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                          [[maybe_unused]] std::size_t size) {
#ifdef KESTRIN_FUZZ_ASAN
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
  }
  static void finishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottom,
                           [[maybe_unused]] std::size_t* size) {
#ifdef KESTRIN_FUZZ_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
  }

  char* stack_ = nullptr;
  ucontext_t caller_{};
  ucontext_t small_{};
  const std::function<void()>* work_ = nullptr;
  void* fakeStack_ = nullptr;
  const void* callerBottom_ = nullptr;
  std::size_t callerSize_ = 0;
};

}  // namespace kestrin::fuzz
