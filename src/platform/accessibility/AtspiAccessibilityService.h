#pragma once
// The accessibility service over AT-SPI. libatspi lives on a worker thread of its own with its
// own GLib main context; the main thread only ever sees element references, strings, rectangles
// and results, and never waits for an application.

#include <sys/types.h>

#include <chrono>
#include <memory>

#include "platform/accessibility/DesktopAccessibility.h"
#include "platform/accessibility/DesktopTreeWalkRules.h"

namespace kestrin {

class AtspiAccessibilityService final : public DesktopAccessibility {
 public:
  // How a snapshot reads the tree: every request of a round in flight at once on the worker's
  // own connection, or one libatspi call after the other. Both give the same text.
  enum class ReadPath { batch, plain };

  struct Options {
    // The snapshot walk and the rules it follows; the service has no walk of its own.
    DesktopTreeWalkRules walkRules;
    ReadPath readPath = ReadPath::batch;
    // A snapshot ends here whatever the application does; what was read so far is returned.
    std::chrono::milliseconds snapshotDeadline{5000};
    // Each AT-SPI call gives up after this long: a busy application answers in a few ms, a frozen
    // one never, and the snapshot deadline must still leave room for the rest.
    int callTimeoutMs = 800;
    // The search for the focused element stops after this many elements.
    int focusSearchLimit = 4000;
    // Windows of this process are never the frontmost application.
    pid_t ownPid = 0;  // 0: this process
    // Turns org.a11y.Status.IsEnabled on at start, so toolkits that wait for it expose their tree.
    bool enableAccessibilityBus = true;
  };

  // options.walkRules must hold a walk.
  explicit AtspiAccessibilityService(Options options);
  ~AtspiAccessibilityService() override;

  // Starts the worker and waits (at most a few seconds) until AT-SPI is set up. Called once, before
  // the event loop runs. Returns false when no accessibility bus could be reached.
  bool start();
  // For comparisons and benchmarks; takes effect with the next snapshot.
  void setReadPath(ReadPath path);

  Task<DesktopApplicationRead> readApplication(std::optional<QString> appName, std::stop_token token) override;
  Task<std::optional<DesktopElementRef>> focusedElement(std::stop_token token) override;
  Task<std::optional<DesktopRect>> frame(DesktopElementRef element, std::stop_token token) override;
  Task<int> perform(DesktopElementRef element, DesktopElementAction action, std::stop_token token) override;
  Task<int> setText(DesktopElementRef element, QString text, DesktopSetTextMode mode, std::stop_token token) override;

  struct Worker;

 private:
  std::unique_ptr<Worker> worker_;
};

}  // namespace kestrin
