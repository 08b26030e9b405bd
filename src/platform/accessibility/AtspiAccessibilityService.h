#pragma once
// The accessibility service over AT-SPI. libatspi lives on a worker thread of its own with its
// own GLib main context; the main thread only ever sees element references, strings, rectangles
// and results, and never waits for an application.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <stop_token>

#include "platform/accessibility/DesktopFocusedElementTraits.h"
#include "platform/accessibility/DesktopAccessibility.h"
#include "platform/accessibility/DesktopTextFields.h"
#include "support/Clock.h"
#include "support/ClockHandle.h"

namespace kestrin {

class AtspiWorker;
// How many snapshots waited, reading the application again (AtspiAccessibilityService::pageWaits).
struct PageWaits {
  int forPages = 0;
  int forFilling = 0;
};

class AtspiAccessibilityService final : public DesktopAccessibility, public DesktopTextFields {
 public:
  // How a snapshot reads the tree: every request of a round in flight at once on the worker's
  // own connection, or one libatspi call after the other. Both give the same text.
  enum class ReadPath { batch, plain };

  struct Options {
    ReadPath readPath = ReadPath::batch;
    // A snapshot ends here whatever the application does; what was read so far is returned.
    std::chrono::milliseconds snapshotDeadline{5000};
    // Each AT-SPI call gives up after this long: a busy application answers in a few ms, a frozen
    // one never, and the snapshot deadline must still leave room for the rest.
    int callTimeoutMs = 800;
    // The search for the focused element stops after this many elements.
    int focusSearchLimit = 4000;
    // An application whose window is on screen but which is not on the accessibility bus yet (GTK 4
    // joins a moment after its window maps) is waited for this long; one that never joins shows
    // an empty tree. A process is waited for only once.
    std::chrono::milliseconds applicationJoinLimit{4000};
    // A page an application was asked to show (DesktopPageRequests) and that is not in its tree
    // yet is waited for, re-reading the tree, until this long after it was asked for; so, for a
    // moment, is the page of a browser that a snapshot woke (one that was not woken as it joined
    // the bus or when the service started), counted from that wake-up, and a document Firefox has
    // yet to fill, counted from the snapshot's start.
    std::chrono::milliseconds pageLoadLimit{8000};
    // An application that joins the bus is asked for its relations again and again for this long:
    // Chromium ignores the question while it starts. Zero asks it once, as it joins.
    std::chrono::milliseconds joinedWakeSpan{30000};
    // Windows of this process are never the frontmost application.
    pid_t ownPid = 0;  // 0: this process
    // Turns org.a11y.Status.IsEnabled on at start, so toolkits that wait for it expose their tree.
    bool enableAccessibilityBus = true;
    // Setting up only talks to the session bus and the X server: when it takes this long, one of
    // them is gone and start reports false.
    std::chrono::milliseconds startLimit{5000};
  };

  // The clock times the start (the system clock without one).
  explicit AtspiAccessibilityService(Options options);
  AtspiAccessibilityService(Options options, Clock& clock);
  ~AtspiAccessibilityService() override;

  // Starts the worker at once (once; later calls wait for the same start) and resolves, on the
  // main thread, with whether AT-SPI could be set up. Resolves false when startLimit passes first,
  // when token is stopped (the worker goes on setting up), or when the service is destroyed
  // meanwhile. The task refers to nothing of the service. Needs a running QCoreApplication.
  Task<bool> start(std::stop_token token);
  // For comparisons and benchmarks; takes effect with the next snapshot.
  void setReadPath(ReadPath path);
  // For comparisons and benchmarks: the next snapshot of each application reads everything afresh
  // instead of using what an earlier one kept of its cache.
  void forgetKeptCaches();
  // Main thread. How many snapshots so far waited, reading the application again: for a page (see
  // Options::pageLoadLimit), and for Firefox to fill a document it had not filled for any client
  // yet (its attributes and the names of its fields come a moment after the first one asks).
  int pageWaits() const { return waits_->forPages; }
  int fillWaits() const { return waits_->forFilling; }

  Task<DesktopApplicationRead> readApplication(std::optional<QString> appName, std::stop_token token) override;
  Task<std::optional<DesktopElementRef>> focusedElement(std::stop_token token) override;
  Task<std::optional<DesktopRect>> frame(DesktopElementRef element, std::stop_token token) override;
  Task<int> perform(DesktopElementRef element, DesktopElementAction action, std::stop_token token) override;
  Task<int> setText(DesktopElementRef element, QString text, DesktopSetTextMode mode, std::stop_token token) override;
  Task<DesktopFieldText> text(DesktopElementRef element, std::stop_token token) override;
  Task<DesktopSecretText> secretText(DesktopElementRef element, std::stop_token token) override;
  Task<int> selectSecretText(DesktopElementRef element, DesktopTextRange range, std::stop_token token) override;
  Task<std::optional<DesktopTextTarget>> textTarget(DesktopElementRef element, std::stop_token token) override;
  // The focused element's AX role and whether its selected text or value can be set; nothing
  // when no element has the focus or AT-SPI does not answer.
  Task<std::optional<DesktopFocusedElementTraits>> focusedElementTraits(std::stop_token token);

  // The focused text field, for dictation (DesktopTextFields).
  Task<DesktopFocusedField> focusedField(std::optional<qint64> processID, std::stop_token token) override;
  Task<int> wakeApplication(qint64 processID, std::stop_token token) override;
  Task<DesktopFieldText> fieldText(DesktopElementRef element, std::stop_token token) override;
  Task<int> selectText(DesktopElementRef element, DesktopTextRange range, std::stop_token token) override;
  Task<int> replaceText(DesktopElementRef element, DesktopTextRange range, QString text,
                        std::stop_token token) override;

 private:
  // The tree is read again this often while a page is waited for.
  static constexpr Clock::Duration kPageLoadPoll{200};

  static Task<DesktopApplicationRead> readApplicationAwaitingPage(AtspiWorker* w, std::weak_ptr<const bool> alive,
                                                                  ClockHandle clock, std::chrono::milliseconds limit,
                                                                  std::shared_ptr<PageWaits> waits,
                                                                  std::optional<QString> appName,
                                                                  std::stop_token token);

  Clock& clock_;
  std::chrono::milliseconds startLimit_;
  std::chrono::milliseconds pageLoadLimit_;
  std::unique_ptr<AtspiWorker> worker_;
  // Counted on the main thread by the page waits, which may outlive the service.
  std::shared_ptr<PageWaits> waits_ = std::make_shared<PageWaits>();
  // Expires with the service: a page wait that outlives it posts nothing more.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace kestrin
