#pragma once
// Hands work to the Qt main thread's event loop. Every coroutine resumption in Kestrin goes
// through here, so a completion never resumes its waiter inline from a signal or a worker thread.

#include <functional>

namespace kestrin {

// Queues fn onto the main thread's event loop (safe from any thread). Needs a QCoreApplication.
void postToMain(std::function<void()> fn);

// True when called on the thread that owns the QCoreApplication.
bool onMainThread();

// Debug and sanitizer builds check the main-thread rule where the runtime's shared state is
// touched; a release build compiles the check away.
#if !defined(NDEBUG) || defined(KESTRIN_MAIN_THREAD_CHECKS)
inline constexpr bool mainThreadChecks = true;
#else
inline constexpr bool mainThreadChecks = false;
#endif

// The check itself, in every build. Code calls assertMainThread instead.
void checkMainThread(const char* call);

// Stops the program, naming call (e.g. "spawn"), when it runs on a thread other than the one that
// owns the QCoreApplication. Before an application exists there is no main thread to hold to.
inline void assertMainThread(const char* call) {
  if constexpr (mainThreadChecks) checkMainThread(call);
}

}  // namespace kestrin
