#pragma once
// The start of a worker thread that owns a connection: named, so that thread lists tell it apart,
// and with SIGPIPE blocked, so that a write to a connection the peer closed cannot end the process.

#include <functional>
#include <thread>

namespace kestrin {

// Runs body on a new thread named name (at most 15 characters). Libraries that write without
// MSG_NOSIGNAL (libxcb) see EPIPE there instead, and count the connection as broken.
std::thread startWorkerThread(const char* name, std::function<void()> body);

}  // namespace kestrin
