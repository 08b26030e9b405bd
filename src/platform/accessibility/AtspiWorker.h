#pragma once
// The accessibility service's worker thread: it owns libatspi, its GLib main context and the
// snapshot connection, and runs the jobs the main thread posts, one after the other. Private to
// the service: only the service's own sources include this header.

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/accessibility/DesktopFocusedElementTraits.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/accessibility/AtspiElementActions.h"
#include "platform/accessibility/AtspiElementTable.h"
#include "platform/accessibility/AtspiKeptCaches.h"
#include "platform/accessibility/AtspiToolkit.h"
#include "platform/accessibility/DesktopPageRequests.h"
#include "support/JobQueue.h"
#include "support/OneShot.h"

namespace kestrin {

class X11ActiveWindow;

class AtspiWorker {
 public:
  using Options = AtspiAccessibilityService::Options;
  using ReadPath = AtspiAccessibilityService::ReadPath;

  explicit AtspiWorker(Options options);
  ~AtspiWorker();
  AtspiWorker(const AtspiWorker&) = delete;
  AtspiWorker& operator=(const AtspiWorker&) = delete;

  // Main thread. Starts the thread unless it runs already, and settles ready with whether AT-SPI
  // could be set up: at once when that is known, else once the thread has tried. Returns true when
  // ready is left waiting for the thread.
  bool whenReady(OneShotSender<bool> ready);
  // Main thread. Lets the jobs already posted finish and ends the thread; whoever still waits for
  // the start learns false.
  void stop();
  // Any thread. Queues job for the worker thread; dropped once stopping.
  void post(std::function<void()> job);
  void setReadPath(ReadPath path) { readPath_ = path; }
  // Worker thread: the next snapshot of every application reads its cache afresh.
  void forgetKeptCaches() { kept_.clear(); }

  // One read of an application for a snapshot, and the page request that stands for it.
  struct ApplicationRead {
    DesktopApplicationRead read;
    // The request for a page of this application (DesktopPageRequests), when one stands.
    std::optional<DesktopPageRequests::Request> pageRequest;
    // A snapshot woke the application (asked for its relations for the first time) at this moment,
    // less than kWokenPageSettle ago: Chromium builds the tree of the page it already shows only
    // from then on, so that page is waited for. Applications woken as they joined the bus, or
    // when the service started, have their pages' trees by the time a snapshot reads them.
    std::optional<std::chrono::steady_clock::time_point> wokenAt;
    // The application fills its web documents a moment after a client first asks (Firefox).
    bool documentsFillLate = false;
    // With a request, a moment after a snapshot's wake-up, or in an application that fills its
    // documents late: the page is not there yet (pageMissing).
    bool pageMissing = false;
  };

  // Worker thread: the service's operations. again: a read taken while the snapshot waits for a
  // page, part of the same snapshot as the read before it.
  ApplicationRead readApplication(const std::optional<QString>& name, bool again);
  std::optional<DesktopElementRef> focusedElement();
  std::optional<DesktopRect> frame(DesktopElementRef ref);
  int perform(DesktopElementRef ref, DesktopElementAction action);
  int setText(DesktopElementRef ref, const QString& text, DesktopSetTextMode mode);
  DesktopFieldText text(DesktopElementRef ref);
  DesktopSecretText secretText(DesktopElementRef ref);
  int selectSecretText(DesktopElementRef ref, DesktopTextRange range);
  std::optional<DesktopTextTarget> textTarget(DesktopElementRef ref);
  // The focused element's role and settable attributes; nothing when no element has the focus.
  std::optional<DesktopFocusedElementTraits> focusedElementTraits();

  // Worker thread: the focused text field of the active window, for dictation.
  DesktopFocusedField focusedField(std::optional<qint64> processID);
  int wakeApplication(qint64 processID);
  DesktopFieldText fieldText(DesktopElementRef ref);
  int selectText(DesktopElementRef ref, DesktopTextRange range);
  int replaceText(DesktopElementRef ref, DesktopTextRange range, const QString& text);

 private:
  void run();
  // True when AT-SPI could be reached.
  bool setUp();
  void tearDown();
  void drainEvents();
  // Takes in what has come in on the snapshot connection: change signals for the kept caches, and
  // the registry's announcements of applications that joined, which are woken at once; and asks
  // those that joined a short while ago again.
  void takeSignals();
  // Wakes every application on the bus that was not woken yet, as a screen reader does when it
  // starts and whenever one joins (joining): its pages' trees are built before a snapshot asks for
  // them.
  void wakeApplicationsOnBus(bool joining = false);
  // An application that joined the bus is asked again this often, for Options::joinedWakeSpan.
  static constexpr std::chrono::milliseconds kJoinedWakeEvery{250};
  std::vector<AtspiAccessible*> applications();
  pid_t ownPid() const;
  // Returns a new reference, or null.
  AtspiAccessible* resolveApplication(const std::optional<QString>& name);
  // The toolkit the application is written with.
  static AtspiToolkit toolkitOf(AtspiAccessible* app);
  // How long after a snapshot's wake-up a document without attributes counts as on its way.
  static constexpr std::chrono::seconds kWokenPageSettle{4};
  // Asks the application (its bus name and root object) for its relations, without waiting for
  // the answer, unless it was asked before; bySnapshot: a snapshot is about to read it, and the
  // moment of the wake-up is kept for it. True when it was asked now.
  bool askForRelations(const std::string& bus, const std::string& path, bool bySnapshot);
  // Sends the question itself, asked before or not; true when it went out.
  bool sendRelationsQuery(const std::string& bus, const std::string& path);
  // The page the browser shows is not in the walk yet, or not as a person sees it. handedOver: an
  // address was just handed to it, so the frame for a page and a blank document are not the page.
  // woken: a snapshot woke the application a moment ago, and the page it showed before may not be
  // in its tree yet. fillsLate: a document without attributes has yet to be filled (Firefox).
  bool pageMissing(const DesktopTreeWalk& walk, bool handedOver, bool woken, bool fillsLate);
  // A document that shows with nothing in it is still on its way: after a hand-over, one loading,
  // without an address or blank; a moment after a wake-up, or where documents are filled late, one
  // without any attributes (Chromium's stand-in for a page whose tree has not come yet, Firefox's
  // document before it is filled). Otherwise it is the page.
  bool emptyPageOnItsWay(DesktopElementRef document, bool handedOver, bool withoutAttributesIsComing);
  // The document shows no object attributes at all.
  bool withoutAttributes(DesktopElementRef document);
  // The address of a document, from its document attributes; empty without one.
  QString documentAddress(DesktopElementRef document);
  bool isBusy(DesktopElementRef ref);
  // One walk of the application's tree, on the read path in use.
  DesktopTreeWalk walkApplication(DesktopElementRef root, const AtspiToolkit& toolkit);

  const Options options_;
  std::atomic<ReadPath> readPath_;
  std::thread thread_;
  GMainContext* context_ = nullptr;

  std::mutex startMutex_;
  bool startSettled_ = false;
  bool ready_ = false;
  std::vector<OneShotSender<bool>> startWaiters_;

  // Jobs from the main thread. libatspi's connections sit on a main context of their own that
  // nobody runs: incoming events are handled inside libatspi's own calls, where it expects them,
  // and never by a loop dispatching into a call on the same connection.
  JobQueue<std::function<void()>> jobs_;

  // Worker-thread state from here on.
  AtspiElementTable elements_;
  AtspiElementActions actions_;
  std::unique_ptr<X11ActiveWindow> x11_;
  // The worker's own connection for snapshot reads, pumped only while a snapshot waits on it.
  DBusConnection* batchConnection_ = nullptr;
  // Application caches kept between snapshots, dropped by the change signals of that connection.
  AtspiKeptCaches kept_;
  // Application names by bus name: a frozen application cannot tell its name, yet must be found.
  std::unordered_map<std::string, QString> appNameByBus_;
  // Applications (by bus name) that were asked for their relations.
  struct Woken {
    std::string path;  // its root object
    std::chrono::steady_clock::time_point askedAt;
    // When a snapshot was what woke it.
    std::optional<std::chrono::steady_clock::time_point> bySnapshotAt;
    // When it was woken as it joined the bus.
    std::optional<std::chrono::steady_clock::time_point> joinedAt;
  };
  std::unordered_map<std::string, Woken> woken_;

  // The application of a process on the accessibility bus: a new reference, or null.
  AtspiAccessible* applicationOfProcess(pid_t pid);
  // A process found by its on-screen window. silent: its application is on the bus but does not
  // answer there, so there is no tree to read.
  struct WindowedProcess {
    pid_t pid = 0;
    bool silent = false;
  };
  // The process whose on-screen window the snapshot means although no application on the bus
  // answers to it: the frontmost one without a name, else the topmost whose window class,
  // application id or program contains the name. Nothing when that process is on the bus already
  // under a name that does not hold the one asked for; silent when it is on the bus and does not
  // say its name (a hung application), unless a name it told before does not hold the one asked for.
  std::optional<WindowedProcess> windowedProcessOffBus(const std::optional<QString>& name);
  // Waits, up to the join limit, for the process's application to join the bus, as the registry
  // announces it: a new reference, or null when it did not.
  AtspiAccessible* awaitApplication(pid_t pid);
  // Processes that were waited for and never joined: asked again, never waited for again.
  std::unordered_set<pid_t> neverJoined_;
};

}  // namespace kestrin
