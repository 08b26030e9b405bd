#include "platform/accessibility/AtspiWorker.h"

#include <unistd.h>

#include <algorithm>

#include "platform/accessibility/AXErrorCode.h"
#include "platform/accessibility/AtspiBatchTreeReader.h"
#include "platform/accessibility/AtspiBus.h"
#include "platform/accessibility/AtspiDBusReply.h"
#include "platform/accessibility/AtspiElementReader.h"
#include "platform/accessibility/AtspiObject.h"
#include "platform/accessibility/AtspiRegistry.h"
#include "platform/accessibility/AtspiTextFields.h"
#include "platform/accessibility/DesktopSnapshotRules.h"
#include "platform/accessibility/DesktopTreeWalker.h"
#include "platform/display/X11ActiveWindow.h"
#include "platform/system/RunningProcess.h"
#include "support/Text.h"

namespace kestrin {

using atspi_object::takeString;

AtspiWorker::AtspiWorker(Options options) : options_(std::move(options)), readPath_(options_.readPath) {
  actions_.setWindowActivator([this](pid_t pid, const QString& title) {
    if (!x11_) return false;
    // The process's window with this title; a process with a single window needs no title match.
    std::vector<std::uint32_t> ours;
    for (const auto window : x11_->stackingOrder()) {
      if (x11_->windowPid(window) == pid) ours.push_back(window);
    }
    const std::string name = title.toStdString();
    for (const auto window : ours) {
      if (x11_->windowName(window) == name) return x11_->activate(window);
    }
    return ours.size() == 1 && x11_->activate(ours.front());
  });
}

AtspiWorker::~AtspiWorker() {
  stop();
  if (context_) g_main_context_unref(context_);
}

bool AtspiWorker::whenReady(OneShotSender<bool> ready) {
  bool settledReady = false;
  {
    std::lock_guard lock(startMutex_);
    if (!startSettled_) {
      startWaiters_.push_back(ready);
      if (!thread_.joinable()) {
        context_ = g_main_context_new();
        thread_ = std::thread([this] { run(); });
      }
      return true;
    }
    settledReady = ready_;
  }
  ready.send(settledReady);
  return false;
}

void AtspiWorker::stop() {
  std::vector<OneShotSender<bool>> waiting;
  {
    std::lock_guard lock(startMutex_);
    waiting.swap(startWaiters_);
  }
  for (auto& sender : waiting) sender.send(false);
  jobs_.stop(JobQueue<std::function<void()>>::Rest::runOut);
  if (thread_.joinable()) thread_.join();
}

void AtspiWorker::post(std::function<void()> job) {
  jobs_.push(std::move(job));
}

void AtspiWorker::run() {
  const bool ready = setUp();
  std::vector<OneShotSender<bool>> waiting;
  {
    std::lock_guard lock(startMutex_);
    startSettled_ = true;
    ready_ = ready;
    waiting.swap(startWaiters_);
  }
  for (auto& sender : waiting) sender.send(ready);
  // While idle, events still arrive; a cheap call every few seconds lets libatspi take them in, so
  // they never pile up on the connection. The snapshot connection is read more often, without
  // waiting, so that an application that joins the bus is woken before it shows its first page.
  int idle = 0;
  const auto onIdle = [this, &idle] {
    takeSignals();
    if (++idle % 12 == 0) drainEvents();
  };
  while (std::optional<std::function<void()>> job = jobs_.next(std::chrono::milliseconds(250), onIdle)) {
    // The signals of the snapshot connection, taken in between any two jobs too.
    takeSignals();
    (*job)();
  }
  tearDown();
}

bool AtspiWorker::setUp() {
  atspi_bus::routeConnectionsTo(context_);
  if (options_.enableAccessibilityBus) atspi_bus::enableAccessibilityBus();
  const int rc = atspi_init();
  atspi_set_main_context(context_);
  atspi_set_timeout(options_.callTimeoutMs, -1);
  x11_ = std::make_unique<X11ActiveWindow>();
  if (const std::string address = atspi_bus::accessibilityBusAddress(); !address.empty()) {
    DBusError err;
    dbus_error_init(&err);
    batchConnection_ = dbus_connection_open_private(address.c_str(), &err);
    if (batchConnection_ && !dbus_bus_register(batchConnection_, &err)) {
      dbus_connection_close(batchConnection_);
      dbus_connection_unref(batchConnection_);
      batchConnection_ = nullptr;
    }
    if (batchConnection_) {
      dbus_connection_set_exit_on_disconnect(batchConnection_, FALSE);
      AtspiKeptCaches::listen(batchConnection_);
    }
    dbus_error_free(&err);
  }
  // Listening already: an application that joins from here on is announced.
  wakeApplicationsOnBus();
  return rc == 0 || rc == 1;
}

void AtspiWorker::tearDown() {
  elements_.clear();
  x11_.reset();
  if (batchConnection_) {
    dbus_connection_close(batchConnection_);
    dbus_connection_unref(batchConnection_);
    batchConnection_ = nullptr;
  }
  atspi_exit();
  atspi_bus::routeConnectionsTo(nullptr);
}

void AtspiWorker::takeSignals() {
  if (!batchConnection_ || !dbus_connection_read_write(batchConnection_, 0)) return;
  bool joined = false;
  while (DBusMessage* message = dbus_connection_pop_message(batchConnection_)) {
    joined = joined || AtspiRegistry::isJoin(message);
    kept_.note(message);
    dbus_message_unref(message);
  }
  if (joined) wakeApplicationsOnBus(true);
  // Chromium ignores the question while it starts (it joins the bus well before it can turn its
  // pages on): an application that joined a short while ago is asked again, as often as the
  // connection is read.
  const auto now = std::chrono::steady_clock::now();
  for (auto& [bus, woken] : woken_) {
    if (woken.joinedAt && now < *woken.joinedAt + options_.joinedWakeSpan && now >= woken.askedAt + kJoinedWakeEvery) {
      woken.askedAt = now;
      sendRelationsQuery(bus, woken.path);
    }
  }
}

void AtspiWorker::wakeApplicationsOnBus(bool joining) {
  const auto apps = AtspiRegistry::applications(batchConnection_, options_.callTimeoutMs);
  if (apps.empty()) return;
  // Applications that left the bus are forgotten.
  std::erase_if(woken_, [&apps](const auto& woken) {
    return std::none_of(apps.begin(), apps.end(), [&woken](const auto& app) { return app.bus == woken.first; });
  });
  for (const auto& app : apps) {
    if (askForRelations(app.bus, app.path, false) && joining) woken_[app.bus].joinedAt = woken_[app.bus].askedAt;
  }
}

void AtspiWorker::drainEvents() {
  // The snapshot connection's signals, so that they never pile up either.
  takeSignals();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return;
  GError* error = nullptr;
  atspi_accessible_get_child_count(desktop, &error);
  if (error) g_error_free(error);
  g_object_unref(desktop);
}

// --- applications ------------------------------------------------------------------------

std::vector<AtspiAccessible*> AtspiWorker::applications() {
  std::vector<AtspiAccessible*> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return out;
  GError* error = nullptr;
  const int n = atspi_accessible_get_child_count(desktop, &error);
  if (error) g_clear_error(&error);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (error) g_clear_error(&error);
    if (app) out.push_back(app);
  }
  g_object_unref(desktop);
  return out;
}

pid_t AtspiWorker::ownPid() const { return options_.ownPid ? options_.ownPid : getpid(); }

AtspiAccessible* AtspiWorker::resolveApplication(const std::optional<QString>& name) {
  auto apps = applications();
  AtspiAccessible* found = nullptr;
  if (name && !text::trimmed(*name).isEmpty()) {
    for (auto* app : apps) {
      GError* error = nullptr;
      QString appName = takeString(atspi_accessible_get_name(app, &error));
      const std::string bus = app->parent.app ? app->parent.app->bus_name : std::string();
      // A property read that gets no answer comes back empty rather than as an error.
      if (error || appName.isEmpty()) {
        if (error) g_error_free(error);
        appName = appNameByBus_[bus];
      } else {
        appNameByBus_[bus] = appName;
      }
      if (!found && appName.contains(*name, Qt::CaseInsensitive)) found = app;
    }
  } else {
    std::optional<pid_t> pid = x11_ ? x11_->frontmostPid(ownPid()) : std::nullopt;
    for (auto* app : apps) {
      if (found || !pid) break;
      GError* error = nullptr;
      const pid_t appPid = static_cast<pid_t>(atspi_accessible_get_process_id(app, &error));
      if (error) g_error_free(error);
      if (appPid == *pid) found = app;
    }
  }
  for (auto* app : apps) {
    if (app != found) g_object_unref(app);
  }
  return found;
}

// --- the service's operations --------------------------------------------------------------

AtspiWorker::ApplicationRead AtspiWorker::readApplication(const std::optional<QString>& name, bool again) {
  ApplicationRead out;
  DesktopApplicationRead& read = out.read;
  if (again) {
    // A read of the same snapshot: the references of the one before stay alive. What was kept of
    // the application may be from before the page came: it is read afresh.
    drainEvents();
    kept_.clear();
  } else {
    elements_.beginSnapshot();
  }
  AtspiAccessible* app = resolveApplication(name);
  if (!app) {
    const std::optional<WindowedProcess> pending = windowedProcessOffBus(name);
    if (!pending) {
      read.status = DesktopApplicationRead::Status::appNotFound;
      return out;
    }
    app = pending->silent ? nullptr : awaitApplication(pending->pid);
    if (!app) {
      // It has a window but no accessibility, or it is on the bus and does not answer: an
      // application that does not answer, whose tree is empty. Nothing else is known of it.
      read.walk.root = DesktopUINode{};
      return out;
    }
  }
  const AtspiToolkit toolkit = toolkitOf(app);
  const auto root = elements_.refFor(app);
  // Chromium exposes its pages only once an assistive technology asks for an element's relations,
  // as screen readers do: asking for the root's is enough. Applications are woken as they join the
  // bus; one that was missed is woken now, and its page waited for a moment.
  if (const AtspiElementTable::Entry* e = elements_.entry(root)) {
    askForRelations(e->bus, e->path, true);
    const auto woken = woken_.find(e->bus);
    if (woken != woken_.end() && woken->second.bySnapshotAt &&
        std::chrono::steady_clock::now() < *woken->second.bySnapshotAt + kWokenPageSettle) {
      out.wokenAt = woken->second.bySnapshotAt;
    }
  }
  DesktopPageRequests& requests = DesktopPageRequests::shared();
  if (!requests.empty()) {
    // The bus answers this, not the application.
    GError* error = nullptr;
    const pid_t pid = static_cast<pid_t>(atspi_accessible_get_process_id(app, &error));
    if (error) g_error_free(error);
    out.pageRequest = requests.pendingFor(pid);
  }
  g_object_unref(app);
  read.walk = walkApplication(root, toolkit);
  out.documentsFillLate = toolkit.documentsFillLate();
  if (out.pageRequest || out.wokenAt || out.documentsFillLate) {
    out.pageMissing =
        pageMissing(read.walk, out.pageRequest.has_value(), out.wokenAt.has_value(), out.documentsFillLate);
  }
  elements_.prune();
  return out;
}

bool AtspiWorker::askForRelations(const std::string& bus, const std::string& path, bool bySnapshot) {
  if (!batchConnection_ || bus.empty() || woken_.count(bus)) return false;
  Woken& woken = woken_[bus];
  woken.path = path;
  woken.askedAt = std::chrono::steady_clock::now();
  if (bySnapshot) woken.bySnapshotAt = woken.askedAt;
  return sendRelationsQuery(bus, path);
}

bool AtspiWorker::sendRelationsQuery(const std::string& bus, const std::string& path) {
  // Sent without a reply asked for: the bus drops the answer, and an application that does not
  // answer holds up nothing.
  DBusMessage* call =
      dbus_message_new_method_call(bus.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetRelationSet");
  if (!call) return false;
  dbus_message_set_no_reply(call, TRUE);
  dbus_connection_send(batchConnection_, call, nullptr);
  dbus_connection_flush(batchConnection_);
  dbus_message_unref(call);
  return true;
}

namespace {

// The listed node at this index of the walk's pre-order, as the accepted elements are counted.
const DesktopUINode* listedNode(const DesktopUINode& node, std::size_t& index) {
  if (snapshot_rules::shouldList(node)) {
    if (index == 0) return &node;
    --index;
  }
  for (const auto& child : node.children) {
    if (const DesktopUINode* found = listedNode(child, index)) return found;
  }
  return nullptr;
}

// The web documents of the tree that lie in no other document, each with its index among the
// listed elements (a document is always listed).
void outerDocuments(const DesktopUINode& node, std::size_t& index,
                    std::vector<std::pair<const DesktopUINode*, std::size_t>>& out) {
  if (snapshot_rules::shouldList(node)) {
    if (node.role == QLatin1String("AXWebArea")) {
      out.emplace_back(&node, index);
      index += static_cast<std::size_t>(snapshot_rules::countAcceptedNodes(node));
      return;
    }
    ++index;
  }
  for (const auto& child : node.children) outerDocuments(child, index, out);
}

// What a document shows of the names of its content.
struct ContentNames {
  int listed = 0;
  int named = 0;
  // A text element without its text.
  bool blankText = false;
};

void readNames(const DesktopUINode& node, ContentNames& names) {
  for (const auto& child : node.children) {
    if (snapshot_rules::shouldList(child)) {
      ++names.listed;
      if (snapshot_rules::holdsText(child.title) || snapshot_rules::holdsText(child.value)) {
        ++names.named;
      } else if (child.role == QLatin1String("AXStaticText")) {
        names.blankText = true;
      }
    }
    readNames(child, names);
  }
}

}  // namespace

bool AtspiWorker::pageMissing(const DesktopTreeWalk& walk, bool handedOver, bool woken, bool fillsLate) {
  // The page is on its way while the browser shows, after it was handed an address, the frame for
  // the page without a document in it (Firefox shows its window before the page it was started
  // with, and switches the frame to another process for it); while the web document holding the
  // focus is not in the tree yet; while a document shows with nothing in it and, after a
  // hand-over, is still loading, has no address yet or is blank; while a document, empty or not,
  // has no attributes at all a moment after a snapshot woke the application (what Chromium shows
  // until the tree of a page it already showed arrives) or in Firefox (which fills a document, its
  // attributes and the names of its fields, a moment after a client first asks for them); and,
  // after a hand-over or a wake-up, while a document still loading shows its content without the
  // names it will have (Firefox lists a form's fields before their labels' texts). A page that is
  // done loading is there, empty or not, titled or not, its fields and buttons named or not; and
  // so is one that keeps loading once its content shows with names.
  for (const DesktopElementRef ref : walk.emptyPages) {
    AtspiAccessible* obj = elements_.object(ref);
    GError* error = nullptr;
    const AtspiRole role = obj ? atspi_accessible_get_role(obj, &error) : ATSPI_ROLE_INVALID;
    if (error) g_clear_error(&error);
    if (role == ATSPI_ROLE_INTERNAL_FRAME ? handedOver : emptyPageOnItsWay(ref, handedOver, woken || fillsLate)) {
      return true;
    }
  }
  if ((handedOver || woken) && walk.focused && walk.focusedNode && walk.focusedNode->role == QLatin1String("AXWebArea")) {
    const auto at = std::find(walk.accepted.begin(), walk.accepted.end(), *walk.focused);
    if (at == walk.accepted.end()) return true;
    std::size_t index = static_cast<std::size_t>(at - walk.accepted.begin());
    const DesktopUINode* listed = walk.root ? listedNode(*walk.root, index) : nullptr;
    if (listed && listed->children.empty() && emptyPageOnItsWay(*walk.focused, handedOver, woken || fillsLate)) {
      return true;
    }
  }
  if (!walk.root) return false;
  std::vector<std::pair<const DesktopUINode*, std::size_t>> documents;
  std::size_t index = 0;
  outerDocuments(*walk.root, index, documents);
  for (const auto& [document, at] : documents) {
    if (at >= walk.accepted.size()) break;
    ContentNames names;
    readNames(*document, names);
    if ((handedOver || woken) && names.listed > 0 && (names.named == 0 || names.blankText) &&
        isBusy(walk.accepted[at])) {
      return true;
    }
    // Firefox lists a document's content before its attributes and the names of its fields have
    // come.
    if ((woken || fillsLate) && withoutAttributes(walk.accepted[at])) return true;
  }
  return false;
}

bool AtspiWorker::emptyPageOnItsWay(DesktopElementRef document, bool handedOver, bool withoutAttributesIsComing) {
  // Without a hand-over Chromium shows about:blank, and a page that keeps loading, as an empty
  // document without an address, for good: only its stand-in for a page, which has no attributes
  // either, is waited for, and only a moment after the wake-up.
  if (!handedOver) return withoutAttributesIsComing && withoutAttributes(document);
  if (isBusy(document)) return true;
  const QString address = documentAddress(document);
  return address.isEmpty() || address == QLatin1String("about:blank");
}

bool AtspiWorker::withoutAttributes(DesktopElementRef document) {
  AtspiAccessible* obj = elements_.object(document);
  if (!obj) return false;
  GError* error = nullptr;
  GHashTable* attributes = atspi_accessible_get_attributes(obj, &error);
  if (error) g_clear_error(&error);
  const bool none = attributes && g_hash_table_size(attributes) == 0;
  if (attributes) g_hash_table_unref(attributes);
  return none;
}

QString AtspiWorker::documentAddress(DesktopElementRef document) {
  AtspiAccessible* obj = elements_.object(document);
  AtspiDocument* doc = obj ? atspi_accessible_get_document_iface(obj) : nullptr;
  if (!doc) return {};
  QString address;
  GError* error = nullptr;
  // Firefox names it DocURL, Chromium URI.
  for (const char* key : {"DocURL", "URI"}) {
    address = takeString(atspi_document_get_attribute_value(doc, const_cast<gchar*>(key), &error)).trimmed();
    if (error) g_clear_error(&error);
    if (!address.isEmpty()) break;
  }
  g_object_unref(doc);
  return address;
}

bool AtspiWorker::isBusy(DesktopElementRef ref) {
  AtspiAccessible* obj = elements_.object(ref);
  AtspiStateSet* states = obj ? atspi_accessible_get_state_set(obj) : nullptr;
  if (!states) return false;
  const bool busy = atspi_state_set_contains(states, ATSPI_STATE_BUSY);
  g_object_unref(states);
  return busy;
}

DesktopTreeWalk AtspiWorker::walkApplication(DesktopElementRef root, const AtspiToolkit& toolkit) {
  // Fresh reads: what libatspi remembers from earlier snapshots may be out of date. (Switching its
  // cache off instead makes its own event handlers ask the application for states from inside a
  // dispatch of the same connection, which never returns.)
  if (AtspiAccessible* app = elements_.object(root)) atspi_accessible_clear_cache(app);
  const auto deadline = std::chrono::steady_clock::now() + options_.snapshotDeadline;
  AtspiElementReader reader(elements_, deadline, options_.focusSearchLimit);
  reader.setToolkit(toolkit);
  if (readPath_.load() == ReadPath::batch && batchConnection_) {
    AtspiBatchTreeReader::Hooks hooks;
    hooks.intern = [this](const std::string& bus, const std::string& path) { return elements_.refFor(bus, path); };
    hooks.locate = [this](DesktopElementRef ref) {
      const AtspiElementTable::Entry* e = elements_.entry(ref);
      return e ? std::pair{e->bus, e->path} : std::pair<std::string, std::string>{};
    };
    hooks.searchFocused = [&reader](DesktopElementRef r) { return reader.findFocusedElement(r); };
    hooks.elsewhere = &reader;
    hooks.kept = &kept_;
    hooks.toolkit = toolkit;
    AtspiBatchTreeReader batch(batchConnection_, hooks, deadline,
                               std::chrono::milliseconds(options_.callTimeoutMs));
    batch.prefetch(root);
    return DesktopTreeWalker(batch, [&batch] { return batch.expired(); }).walk(root);
  }
  return DesktopTreeWalker(reader, [&reader] { return reader.expired(); }).walk(root);
}

AtspiToolkit AtspiWorker::toolkitOf(AtspiAccessible* app) {
  // libatspi asks each application once and keeps the answers with it.
  GError* error = nullptr;
  const QString name = takeString(atspi_accessible_get_toolkit_name(app, &error));
  if (error) g_clear_error(&error);
  const QString version = takeString(atspi_accessible_get_toolkit_version(app, &error));
  if (error) g_clear_error(&error);
  return AtspiToolkit::from(name, version);
}

std::optional<DesktopElementRef> AtspiWorker::focusedElement() {
  AtspiAccessible* app = resolveApplication(std::nullopt);
  if (!app) return std::nullopt;
  const auto root = elements_.refFor(app);
  g_object_unref(app);
  AtspiElementReader reader(elements_, std::chrono::steady_clock::now() + options_.snapshotDeadline,
                            options_.focusSearchLimit);
  return reader.findFocusedElement(root);
}

std::optional<DesktopRect> AtspiWorker::frame(DesktopElementRef ref) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return std::nullopt;
  GError* error = nullptr;
  auto r = atspi_object::extentsOf(obj, &error);
  if (error) g_error_free(error);
  return r;
}

int AtspiWorker::perform(DesktopElementRef ref, DesktopElementAction action) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return ax_error::invalidUIElement;
  return actions_.perform(obj, action);
}

int AtspiWorker::setText(DesktopElementRef ref, const QString& text, DesktopSetTextMode mode) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return ax_error::invalidUIElement;
  return actions_.setText(obj, text, mode);
}

DesktopFieldText AtspiWorker::text(DesktopElementRef ref) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return {};
  return atspi_text_fields::readThroughChildren(obj);
}

DesktopSecretText AtspiWorker::secretText(DesktopElementRef ref) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return {};
  return atspi_text_fields::readSecret(obj);
}

int AtspiWorker::selectSecretText(DesktopElementRef ref, DesktopTextRange range) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return ax_error::invalidUIElement;
  return atspi_text_fields::select(obj, range, true);
}

std::optional<DesktopTextTarget> AtspiWorker::textTarget(DesktopElementRef ref) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return std::nullopt;
  AtspiAccessible* target = atspi_text_fields::writingTarget(obj);
  if (!target) return std::nullopt;
  DesktopTextTarget out;
  out.element = target == obj ? ref : elements_.refFor(target);
  atspi_text_fields::describeTarget(target, out);
  g_object_unref(target);
  return out;
}

std::optional<DesktopFocusedElementTraits> AtspiWorker::focusedElementTraits() {
  const std::optional<DesktopElementRef> focused = focusedElement();
  if (!focused) return std::nullopt;
  AtspiAccessible* obj = elements_.object(*focused);
  if (!obj) return std::nullopt;
  AtspiElementReader reader(elements_, std::chrono::steady_clock::now() + options_.snapshotDeadline,
                            options_.focusSearchLimit);
  DesktopFocusedElementTraits traits;
  traits.role = reader.role(*focused).value_or(QString());
  // Text that can be edited takes both a new value and a replaced selection; a value control
  // (a slider, a spin button) that is enabled takes a new value.
  bool editable = false, enabled = false;
  if (AtspiStateSet* states = atspi_accessible_get_state_set(obj)) {
    editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
    g_object_unref(states);
  }
  const bool editableText = editable && atspi_object::hasInterface(obj, "EditableText");
  traits.selectedTextSettable = editableText;
  traits.valueSettable = editableText || (enabled && atspi_object::hasInterface(obj, "Value"));
  return traits;
}

}  // namespace kestrin

// --- the focused text field, for dictation ------------------------------------------------

namespace kestrin {

AtspiAccessible* AtspiWorker::applicationOfProcess(pid_t pid) {
  AtspiAccessible* found = nullptr;
  for (auto* app : applications()) {
    GError* error = nullptr;
    const pid_t appPid = static_cast<pid_t>(atspi_accessible_get_process_id(app, &error));
    if (error) g_error_free(error);
    if (!found && appPid == pid) {
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  return found;
}

namespace {

// The application's name as it tells it on the connection; nothing when it does not answer in
// time (it is hung) and cannot be asked.
std::optional<QString> nameOnBus(DBusConnection* connection, const AtspiRegistry::Application& app, int timeoutMs) {
  DBusMessage* call = dbus_message_new_method_call(app.bus.c_str(), app.path.c_str(),
                                                   "org.freedesktop.DBus.Properties", "Get");
  if (!call) return QString();
  const char* interface = "org.a11y.atspi.Accessible";
  const char* property = "Name";
  dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, &err);
  dbus_message_unref(call);
  const bool unanswered = !reply && dbus_error_has_name(&err, DBUS_ERROR_NO_REPLY);
  dbus_error_free(&err);
  if (unanswered) return std::nullopt;
  // Any other error: an application that answers, with no name to tell.
  const QString name = reply ? atspi_reply::readString(reply, true) : QString();
  if (reply) dbus_message_unref(reply);
  return name;
}

}  // namespace

std::optional<AtspiWorker::WindowedProcess> AtspiWorker::windowedProcessOffBus(const std::optional<QString>& name) {
  if (!x11_ || !batchConnection_) return std::nullopt;
  std::optional<pid_t> pid;
  if (!name || text::trimmed(*name).isEmpty()) {
    pid = x11_->frontmostPid(ownPid());
  } else {
    const QString wanted = text::trimmed(*name);
    const auto windows = x11_->clientWindows();
    for (auto it = windows.rbegin(); it != windows.rend() && !pid; ++it) {
      if (!it->pid || *it->pid == ownPid() || !it->viewable || it->hidden) continue;
      for (const std::string& known : {it->instanceName, it->className, it->applicationId,
                                       RunningProcess::executableName(*it->pid)}) {
        if (!known.empty() && QString::fromStdString(known).contains(wanted, Qt::CaseInsensitive)) pid = it->pid;
      }
    }
  }
  if (!pid) return std::nullopt;
  if (!name || text::trimmed(*name).isEmpty()) return WindowedProcess{*pid};
  // Already on the bus, and libatspi's list had not heard of it yet: it is meant when its name
  // holds the name asked for, as for any other application; under another name it is not. A hung
  // application cannot say its name: its window and its program said it, unless it told another
  // name before.
  const QString wanted = text::trimmed(*name);
  for (const auto& app : AtspiRegistry::applications(batchConnection_, options_.callTimeoutMs)) {
    if (AtspiRegistry::processOf(batchConnection_, app.bus, options_.callTimeoutMs) != pid) continue;
    const std::optional<QString> appName = nameOnBus(batchConnection_, app, options_.callTimeoutMs);
    if (!appName) {
      const auto told = appNameByBus_.find(app.bus);
      if (told != appNameByBus_.end() && !told->second.isEmpty() && !told->second.contains(wanted, Qt::CaseInsensitive)) {
        return std::nullopt;
      }
      return WindowedProcess{*pid, true};
    }
    if (!appName->contains(wanted, Qt::CaseInsensitive)) return std::nullopt;
    return WindowedProcess{*pid};
  }
  return WindowedProcess{*pid};
}

AtspiAccessible* AtspiWorker::awaitApplication(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + options_.applicationJoinLimit;
  for (;;) {
    // The registry's own list: libatspi learns of a newcomer only when it next takes in events.
    for (const auto& app : AtspiRegistry::applications(batchConnection_, options_.callTimeoutMs)) {
      if (AtspiRegistry::processOf(batchConnection_, app.bus, options_.callTimeoutMs) == pid) {
        neverJoined_.erase(pid);
        AtspiAccessible* obj = elements_.object(elements_.refFor(app.bus, app.path));
        return obj ? static_cast<AtspiAccessible*>(g_object_ref(obj)) : nullptr;
      }
    }
    if (neverJoined_.count(pid)) return nullptr;
    const bool joined = AtspiRegistry::waitForNewApplication(batchConnection_, deadline,
                                                             [this](DBusMessage* message) { kept_.note(message); });
    if (!joined) {
      neverJoined_.insert(pid);
      return nullptr;
    }
  }
}

DesktopFocusedField AtspiWorker::focusedField(std::optional<qint64> processID) {
  DesktopFocusedField field;
  if (!x11_) {
    field.status = ax_error::cannotComplete;
    return field;
  }
  // The active window decides, not the stacking order: a field of a window behind it is no target.
  const std::optional<std::uint32_t> window = x11_->activeWindow();
  const std::optional<pid_t> owner = window ? x11_->windowPid(*window) : std::nullopt;
  if (!owner || (processID && *processID != *owner)) {
    field.status = ax_error::failure;
    return field;
  }
  field.window = *window;
  field.processID = *owner;
  AtspiAccessible* app = applicationOfProcess(*owner);
  if (!app) return field;  // noValue: the application shows no tree
  // Fresh reads: the focus moves without the cache hearing of it in time.
  atspi_accessible_clear_cache(app);
  const auto root = elements_.refFor(app);
  g_object_unref(app);
  AtspiElementReader reader(elements_, std::chrono::steady_clock::now() + options_.snapshotDeadline,
                            options_.focusSearchLimit);
  const std::optional<DesktopElementRef> focused = reader.findFocusedElement(root);
  AtspiAccessible* obj = focused ? elements_.object(*focused) : nullptr;
  if (!obj) return field;
  atspi_text_fields::describe(obj, field);
  field.element = focused;
  field.status = ax_error::success;
  return field;
}

int AtspiWorker::wakeApplication(qint64 processID) {
  // AT-SPI has no per-application switch: toolkits watch the bus's enabled flag, so it is set
  // afresh, and what libatspi kept of the application is forgotten.
  if (options_.enableAccessibilityBus) atspi_bus::enableAccessibilityBus();
  AtspiAccessible* app = applicationOfProcess(static_cast<pid_t>(processID));
  if (!app) return ax_error::noValue;
  atspi_accessible_clear_cache(app);
  g_object_unref(app);
  return ax_error::success;
}

DesktopFieldText AtspiWorker::fieldText(DesktopElementRef ref) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return {};
  return atspi_text_fields::read(obj);
}

int AtspiWorker::selectText(DesktopElementRef ref, DesktopTextRange range) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return ax_error::invalidUIElement;
  return atspi_text_fields::select(obj, range);
}

int AtspiWorker::replaceText(DesktopElementRef ref, DesktopTextRange range, const QString& text) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj) return ax_error::invalidUIElement;
  // The range is selected, then the text goes in over the selection: the insert counts its length
  // in each toolkit's own way, which the actions know.
  const int selected = atspi_text_fields::select(obj, range);
  if (selected != ax_error::success) return selected;
  return actions_.setText(obj, text, DesktopSetTextMode::insert);
}

}  // namespace kestrin
