#pragma once
// Hands work to the Qt main thread's event loop. Every coroutine resumption in Kestrin goes
// through here, so a completion never resumes its waiter inline from a signal or a worker thread.

#include <functional>

namespace kestrin {

// Queues fn onto the main thread's event loop (safe from any thread). Needs a QCoreApplication.
void postToMain(std::function<void()> fn);

// True when called on the thread that owns the QCoreApplication.
bool onMainThread();

}  // namespace kestrin
