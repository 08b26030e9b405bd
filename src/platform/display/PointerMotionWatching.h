#pragma once
// Word that the mouse pointer moved, anywhere on the display, without asking where it is: while
// the pointer rests nothing arrives and nothing wakes. Where it went is PointerLocating's question.

#include <functional>
#include <string>

namespace kestrin {

class PointerMotionWatching {
 public:
  using MotionHandler = std::function<void()>;

  virtual ~PointerMotionWatching() = default;

  // Starts calling onMotion on the calling thread's event loop after the pointer moved: at most
  // once for the motion read in one go, so a burst of motion gives one call. On failure returns
  // false with the reason as one line and stays stopped. Starting a started watcher replaces its
  // handler and succeeds.
  virtual bool start(MotionHandler onMotion, std::string* whyNot) = 0;
  // No calls after this returns, even for motion already received. Harmless when stopped.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

}  // namespace kestrin
