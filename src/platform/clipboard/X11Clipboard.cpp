/*
 * Runs the X11 clipboard on a worker thread that owns its own xcb connection and a hidden
 * input-only window. Public methods post closures to the worker and await a one-shot answer; only
 * holds() reads worker state directly, through the atomic ownedWrite. The worker loop runs posted
 * commands, serves selection requests from the item it owns, drains X events, expires deadlines,
 * and then polls both the X connection and an eventfd that posting signals. Reading converts each
 * target into a private property, in INCR chunks when needed. Writing takes the selection with a
 * server timestamp, and paste requests mark the write fetched, which answers its waiters.
 */
#include "platform/clipboard/X11Clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "support/JobQueue.h"
#include "support/OneShot.h"

namespace kestrin {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Data larger than this goes out in INCR chunks of this size, as toolkits do.
constexpr std::size_t incrChunkBytes = 256 * 1024;
// An INCR transfer to a requester that stops taking chunks is dropped after this long.
constexpr std::chrono::seconds outgoingLimit{5};

// xcb replies are allocated with malloc and the caller must free them, so Reply owns one with
// std::free as its deleter.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// Clamped to 0..60000 so the result fits poll's int timeout; a passed deadline gives 0. For
// example, a deadline 1.5 s ahead gives 1500.
int msUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return int(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

struct X11Clipboard::Worker {
  // An INCR transfer of written data to one requester, a chunk per deletion of its property.
  struct Outgoing {
    xcb_window_t requestor = 0;
    xcb_atom_t property = 0, encoding = 0;
    int unitBits = 8;
    // The whole entry's bytes; offset counts how many have already gone out in chunks.
    QByteArray data;
    qsizetype offset = 0;
    // The write this transfer belongs to; finishing it marks that write fetched only if it is
    // still the owned one.
    std::uint64_t write = 0;
    SteadyClock::time_point deadline;
  };
  // A pending waitUntilFetched. Its sender is answered once: true from markFetched, or false from
  // expire, settleWaiters or the end of the loop.
  struct FetchWaiter {
    std::uint64_t write = 0;
    SteadyClock::time_point deadline;
    OneShotSender<bool> sender;
  };

  // On a failed connection conn stays null and no thread starts; every public method checks conn
  // first, and the destructor returns early.
  explicit Worker(Options o) : options(o) {
    conn = xcb_connect(nullptr, nullptr);
    if (!conn || xcb_connection_has_error(conn)) {
      if (conn) xcb_disconnect(conn);
      conn = nullptr;
      return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    window = xcb_generate_id(conn);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // PropertyChange on this window is what delivers the transfer-property and timestamp
    // notifications that convert and serverTime wait for.
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // Atoms are interned here, before the thread starts, so the atom maps are only touched by one
    // thread at a time.
    clipboardAtom = atom("CLIPBOARD");
    targetsAtom = atom("TARGETS");
    timestampAtom = atom("TIMESTAMP");
    multipleAtom = atom("MULTIPLE");
    incrAtom = atom("INCR");
    transferAtom = atom("KESTRIN_CLIPBOARD_TRANSFER");
    timeAtom = atom("KESTRIN_CLIPBOARD_TIME");
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    xcb_flush(conn);
    // Started last, after every field the loop uses has been set.
    thread = std::thread([this] { loop(); });
  }

  ~Worker() {
    if (!conn) return;
    // Stopping the queue makes takeAll return nothing, so the loop ends and answers its waiters
    // with false. Only after join are the window and connection released.
    commands.stop(JobQueue<std::function<void()>>::Rest::drop);
    thread.join();
    xcb_destroy_window(conn, window);
    xcb_disconnect(conn);
    close(wakeFd);
  }

  void post(std::function<void()> command) { commands.push(std::move(command)); }

  void wake() {
    const std::uint64_t one = 1;
    // Adds to the eventfd counter, which makes it readable and ends the loop's poll.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  bool quitting() const { return commands.stopped(); }

  // ---- atoms

  xcb_atom_t atom(const QString& name) {
    // Both directions are cached. A NONE result is not cached, so a failed intern is asked again
    // on the next call; each miss is a blocking round trip.
    auto found = atoms.find(name);
    if (found != atoms.end()) return found->second;
    const QByteArray utf8 = name.toUtf8();
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::uint16_t(utf8.size()), utf8.constData()), nullptr));
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (a != XCB_ATOM_NONE) {
      atoms[name] = a;
      names[a] = name;
    }
    return a;
  }

  QString atomName(xcb_atom_t a) {
    auto found = names.find(a);
    if (found != names.end()) return found->second;
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, a), nullptr));
    // An unknown atom yields an empty name, which isMetaTarget treats as a target to skip.
    if (!reply) return {};
    const QString name = QString::fromUtf8(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    names[a] = name;
    atoms[name] = a;
    return name;
  }

  // ---- the loop

  void loop() {
    // Order per pass: run posted commands, handle queued events, expire deadlines, check the
    // connection, flush, then sleep in poll until X data, a wake or the next deadline.
    for (;;) {
      std::optional<std::deque<std::function<void()>>> now = commands.takeAll();
      if (!now) break;
      for (auto& command : *now) command();
      while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(conn)}) dispatch(event.get());
      expire();
      if (xcb_connection_has_error(conn)) lostConnection();
      xcb_flush(conn);
      pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      poll(fds, 2, nextTimeout());
      std::uint64_t drained = 0;
      // The fd is non-blocking, so this read just fails when no wake came; after a wake it resets
      // the counter so the next poll can sleep.
      [[maybe_unused]] ssize_t n = ::read(wakeFd, &drained, sizeof drained);
    }
    // Nothing is served any longer: waiters learn it now.
    for (auto& waiter : waiters) waiter.sender.send(false);
    waiters.clear();
  }

  // Sleeps at most one second, and less when a waiter or a transfer is due sooner. The +1 covers
  // msUntil's truncation: a deadline 200.4 ms away gives 200 + 1 = 201, so the wake lands after
  // the deadline, not just before it.
  int nextTimeout() const {
    SteadyClock::time_point next = SteadyClock::now() + std::chrono::seconds(1);
    for (const auto& w : waiters) next = std::min(next, w.deadline);
    for (const auto& o : outgoing) next = std::min(next, o.deadline);
    return msUntil(next) + 1;
  }

  // Overdue waiters hear false; overdue INCR transfers are simply dropped, and their requester
  // gets no more chunks.
  void expire() {
    const auto now = SteadyClock::now();
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (it->deadline <= now) {
        it->sender.send(false);
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(outgoing, [now](const Outgoing& o) { return o.deadline <= now; });
  }

  // Makes holds() false for any write and answers every waiter with false.
  void lostConnection() {
    ownedWrite = 0;
    settleWaiters(false);
  }

  // Waits for an event that pred accepts, serving everything else meanwhile. Nothing when the
  // deadline passes, the connection breaks or the service is going away.
  template <class Pred>
  Reply<xcb_generic_event_t> waitFor(Pred pred, SteadyClock::time_point deadline) {
    // Events that pred rejects are dispatched, so while a read or a timestamp wait blocks here,
    // the worker keeps serving its own clipboard and INCR transfers.
    for (;;) {
      while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(conn)}) {
        if (pred(event.get())) return event;
        dispatch(event.get());
      }
      // quitting lets the destructor end a long read instead of waiting out its deadline.
      if (xcb_connection_has_error(conn) || quitting()) return nullptr;
      xcb_flush(conn);
      const int left = msUntil(deadline);
      if (left <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
      if (poll(&fd, 1, left) == 0) return nullptr;
    }
  }

  void dispatch(xcb_generic_event_t* event) {
    // The 0x80 bit marks events sent with SendEvent, such as SelectionNotify; it is masked off so
    // those are handled too.
    switch (event->response_type & ~0x80) {
      case XCB_SELECTION_REQUEST:
        serve(reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        // Only a clear of our own CLIPBOARD ownership means another program took the clipboard.
        if (clear->selection == clipboardAtom && clear->owner == window) {
          ownedWrite = 0;
          served.clear();
          settleWaiters(false);
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY:
        continueOutgoing(reinterpret_cast<xcb_property_notify_event_t*>(event));
        break;
      default:
        break;
    }
  }

  // ---- reading another owner's clipboard

  struct Property {
    QByteArray data;
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 8;
  };

  // The property's value, deleted as it is read; nothing when it does not exist.
  std::optional<Property> takeProperty() {
    // delete=1 removes the property as it is read, which in an INCR transfer asks the owner for
    // the next chunk. The length, counted in 32-bit units, is large enough to take the whole
    // value.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn, xcb_get_property(conn, 1, window, transferAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr));
    // A type of NONE means the property does not exist.
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    return Property{QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length), reply->type,
                    reply->format ? reply->format : 8};
  }

  // Converts the clipboard to target into the transfer property and reads it, in INCR chunks when
  // the owner sends it so.
  std::optional<Property> convert(xcb_atom_t target, SteadyClock::time_point deadline) {
    // Deleting first keeps an old value from being taken as this conversion's answer.
    xcb_delete_property(conn, window, transferAtom);
    xcb_convert_selection(conn, window, clipboardAtom, target, transferAtom, XCB_CURRENT_TIME);
    xcb_flush(conn);
    auto notify = waitFor(
        [this, target](xcb_generic_event_t* e) {
          if ((e->response_type & ~0x80) != XCB_SELECTION_NOTIFY) return false;
          auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == clipboardAtom && n->target == target;
        },
        deadline);
    if (!notify) return std::nullopt;
    // A notify with property NONE means the owner refused this target.
    if (reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE) return std::nullopt;
    std::optional<Property> first = takeProperty();
    // A non-INCR value arrives whole; the INCR marker's own value (the size) is not needed.
    if (!first || first->type != incrAtom) return first;
    // INCR: every chunk is a new value of the property; deleting it asks for the next one, and an
    // empty chunk ends the data. A stale notice for a property already read finds no property.
    Property whole;
    whole.type = XCB_ATOM_NONE;
    for (;;) {
      auto changed = waitFor(
          [this](xcb_generic_event_t* e) {
            if ((e->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
            auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return p->window == window && p->atom == transferAtom && p->state == XCB_PROPERTY_NEW_VALUE;
          },
          deadline);
      if (!changed) return std::nullopt;
      std::optional<Property> chunk = takeProperty();
      // A stale notice finds the property already gone, so the wait goes on.
      if (!chunk) continue;
      if (chunk->data.isEmpty()) return whole;
      whole.data += chunk->data;
      whole.type = chunk->type;
      whole.format = chunk->format;
    }
  }

  // These targets ask about the selection or act on it rather than carry data, so they are never
  // read as entries.
  bool isMetaTarget(xcb_atom_t target) {
    if (target == targetsAtom || target == timestampAtom || target == multipleAtom) return true;
    const QString name = atomName(target);
    return name == QLatin1String("SAVE_TARGETS") || name == QLatin1String("DELETE") ||
           name == QLatin1String("INSERT_SELECTION") || name == QLatin1String("INSERT_PROPERTY") || name.isEmpty();
  }

  std::vector<ClipboardItem> readItems() {
    // While one of our writes is owned, the answer comes from served without asking the server.
    if (ownedWrite != 0) return served.empty() ? std::vector<ClipboardItem>{} : std::vector<ClipboardItem>{served};
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, clipboardAtom), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return {};
    // Two deadlines apply: readLimit for the whole read, and requestLimit for each request, capped
    // by the first. With, say, 2 s and 500 ms, a request made 1.8 s in gets only 200 ms.
    const auto readDeadline = SteadyClock::now() + options.readLimit;
    auto requestDeadline = [&] { return std::min(readDeadline, SteadyClock::now() + options.requestLimit); };

    std::vector<xcb_atom_t> targets;
    if (std::optional<Property> list = convert(targetsAtom, requestDeadline());
        list && list->format == 32) {
      const auto* atomsIn = reinterpret_cast<const xcb_atom_t*>(list->data.constData());
      targets.assign(atomsIn, atomsIn + list->data.size() / 4);
    } else {
      // An owner that cannot list its targets may still give text.
      targets = {atom("UTF8_STRING")};
    }
    ClipboardItem item;
    for (xcb_atom_t target : targets) {
      // Once the overall deadline has passed, the remaining targets are skipped.
      if (SteadyClock::now() >= readDeadline) break;
      if (isMetaTarget(target)) continue;
      std::optional<Property> value = convert(target, requestDeadline());
      if (!value) continue;  // data that cannot be read is not kept
      const QString type = atomName(target);
      // The encoding is left empty when the property's type equals the target, as ClipboardEntry
      // defines.
      const QString encoding = value->type == target ? QString() : atomName(value->type);
      ClipboardEntry entry{type, value->data, encoding, value->format};
      // A target the owner listed twice keeps its first position with the later value.
      auto same = std::find_if(item.begin(), item.end(), [&](const ClipboardEntry& e) { return e.type == type; });
      if (same != item.end()) *same = entry;
      else item.push_back(entry);
    }
    // The result holds at most one item, since X11 offers one selection.
    if (item.empty()) return {};
    return {item};
  }

  // ---- owning the clipboard

  // A time from the server, for taking the selection as ICCCM asks (not CurrentTime).
  xcb_timestamp_t serverTime() {
    // Appending nothing still makes the server send a PropertyNotify, and its time field is the
    // server's current time. Without an answer within 500 ms, CurrentTime is used.
    xcb_change_property(conn, XCB_PROP_MODE_APPEND, window, timeAtom, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(conn);
    auto event = waitFor(
        [this](xcb_generic_event_t* e) {
          if ((e->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
          auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
          return p->window == window && p->atom == timeAtom;
        },
        SteadyClock::now() + std::chrono::milliseconds(500));
    return event ? reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time : XCB_CURRENT_TIME;
  }

  std::uint64_t writeItems(std::vector<ClipboardItem> items) {
    // The server may refuse ownership, for instance when the time is older than the current
    // owner's, so ownership is checked right after taking it; a refusal returns 0.
    const xcb_timestamp_t time = serverTime();
    xcb_set_selection_owner(conn, window, clipboardAtom, time);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, clipboardAtom), nullptr));
    if (!owner || owner->owner != window) return 0;
    // The write before this one is gone: its waiters hear so, its transfers stop.
    settleWaiters(false);
    outgoing.clear();
    // An id is used up only once the clipboard is ours; an empty write still returns a nonzero id,
    // but holds() stays false for it.
    const std::uint64_t id = nextWrite++;
    ownedSince = time;
    served.clear();
    if (!items.empty()) {
      // Only the first item is kept. Types that are empty are skipped, and a repeated type
      // replaces the earlier one in place.
      for (const ClipboardEntry& entry : items.front()) {
        if (entry.type.isEmpty()) continue;
        auto same = std::find_if(served.begin(), served.end(), [&](const ClipboardEntry& e) { return e.type == entry.type; });
        if (same != served.end()) *same = entry;
        else served.push_back(entry);
      }
    }
    if (served.empty()) {
      // An empty clipboard has no owner at all.
      xcb_set_selection_owner(conn, XCB_WINDOW_NONE, clipboardAtom, time);
      xcb_flush(conn);
      ownedWrite = 0;
      return id;
    }
    ownedWrite = id;
    xcb_flush(conn);
    return id;
  }

  void serve(xcb_selection_request_event_t* request) {
    // A SelectionNotify is always sent; leaving property at NONE refuses the request.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = XCB_ATOM_NONE;
    // Old clients name no property: the target is the property then.
    const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
    // Requests stamped before we took the selection are for an earlier owner and are refused.
    const bool ours = request->selection == clipboardAtom && ownedWrite != 0 &&
                      (request->time == XCB_CURRENT_TIME || request->time >= ownedSince);
    if (ours) {
      if (request->target == targetsAtom) {
        // TARGETS lists TARGETS and TIMESTAMP first, then each served type in its order.
        std::vector<xcb_atom_t> list{targetsAtom, timestampAtom};
        for (const ClipboardEntry& entry : served) list.push_back(atom(entry.type));
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                            std::uint32_t(list.size()), list.data());
        notify.property = property;
      } else if (request->target == timestampAtom) {
        const std::uint32_t since = ownedSince;
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1, &since);
        notify.property = property;
      } else {
        const QString name = atomName(request->target);
        auto entry = std::find_if(served.begin(), served.end(), [&](const ClipboardEntry& e) { return e.type == name; });
        if (entry != served.end()) {
          const xcb_atom_t encoding = entry->encoding.isEmpty() ? request->target : atom(entry->encoding);
          // Any unitBits other than 16 or 32 is served as 8.
          const int bits = entry->unitBits == 16 || entry->unitBits == 32 ? entry->unitBits : 8;
          // Large data goes by INCR: we watch the requester's window for deletions, give it the
          // INCR marker with the total size, and continueOutgoing sends the chunks. For example,
          // 600 KiB goes out as 256, 256 and 88 KiB, then an empty chunk.
          if (std::size_t(entry->data.size()) > incrChunkBytes) {
            const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(conn, request->requestor, XCB_CW_EVENT_MASK, &events);
            const std::uint32_t size = std::uint32_t(entry->data.size());
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request->requestor, property, incrAtom, 32, 1, &size);
            outgoing.push_back({request->requestor, property, encoding, bits, entry->data, 0, ownedWrite,
                                SteadyClock::now() + outgoingLimit});
          } else {
            // The count is in units of the format, so 12 bytes at 32 bits go out as 3 units.
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request->requestor, property, encoding, std::uint8_t(bits),
                                std::uint32_t(entry->data.size() / (bits / 8)), entry->data.constData());
            // A clipboard manager asks for the hint to know whether to keep the item: no paste.
            if (name != secretHintClipboardType()) markFetched(ownedWrite);
          }
          notify.property = property;
        }
      }
    }
    // With no event mask the event goes to the client that created the requestor window.
    xcb_send_event(conn, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn);
  }

  void continueOutgoing(xcb_property_notify_event_t* event) {
    // Only deletions matter; the first one, when the requester has read the INCR marker, sends the
    // first chunk.
    if (event->state != XCB_PROPERTY_DELETE) return;
    auto it = std::find_if(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) {
      return o.requestor == event->window && o.property == event->atom;
    });
    if (it == outgoing.end()) return;
    const qsizetype left = it->data.size() - it->offset;
    const qsizetype chunk = std::min<qsizetype>(left, qsizetype(incrChunkBytes));
    const int unit = it->unitBits / 8;
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->encoding,
                        std::uint8_t(it->unitBits), std::uint32_t(chunk / unit), it->data.constData() + it->offset);
    xcb_flush(conn);
    // Once offset has reached the end, the chunk is empty and the property written above is the
    // empty terminator.
    if (chunk == 0) {
      // The empty chunk ends the transfer: the requester has it all.
      const std::uint64_t write = it->write;
      outgoing.erase(it);
      if (write == ownedWrite) markFetched(write);
      return;
    }
    it->offset += chunk;
    // Each chunk renews the deadline, so only a requester that stops taking chunks is dropped.
    it->deadline = SteadyClock::now() + outgoingLimit;
  }

  void markFetched(std::uint64_t write) {
    // Remembered so that a waiter added later is answered true at once.
    fetchedWrite = write;
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (it->write == write) {
        it->sender.send(true);
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
  }

  void settleWaiters(bool value) {
    // Answers every waiter, whatever write it waits for.
    for (auto& waiter : waiters) waiter.sender.send(value);
    waiters.clear();
  }

  void addWaiter(std::uint64_t write, std::chrono::milliseconds timeout, OneShotSender<bool> sender) {
    // The fetched check comes first. If write 3 was fetched and write 4 then replaced it, a waiter
    // for 3 still gets true.
    if (fetchedWrite == write && write != 0) {
      sender.send(true);
      return;
    }
    if (write == 0 || ownedWrite != write) {
      sender.send(false);
      return;
    }
    // The timeout counts from when the worker runs this command, not from the caller's call.
    waiters.push_back({write, SteadyClock::now() + timeout, std::move(sender)});
  }

  const Options options;
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t clipboardAtom = 0, targetsAtom = 0, timestampAtom = 0, multipleAtom = 0, incrAtom = 0, transferAtom = 0,
             timeAtom = 0;
  int wakeFd = -1;
  std::thread thread;
  // The loop waits on the connection and wakeFd, so a command posted (or the stop) wakes it there.
  JobQueue<std::function<void()>> commands{[this] { wake(); }};
  // The write now on the clipboard (0: none of ours), and the last one someone fetched.
  std::atomic<std::uint64_t> ownedWrite{0};
  std::atomic<std::uint64_t> fetchedWrite{0};

  // The worker's own.
  std::map<QString, xcb_atom_t> atoms;
  std::map<xcb_atom_t, QString> names;
  // Starts at 1 so that 0 never names a write.
  std::uint64_t nextWrite = 1;
  ClipboardItem served;
  // The server time of taking the selection; it answers TIMESTAMP and filters out stale requests.
  xcb_timestamp_t ownedSince = 0;
  std::vector<Outgoing> outgoing;
  std::vector<FetchWaiter> waiters;
};

X11Clipboard::X11Clipboard() : X11Clipboard(Options{}) {}

X11Clipboard::X11Clipboard(Options options) : worker_(std::make_shared<Worker>(options)) {}

X11Clipboard::~X11Clipboard() = default;

bool X11Clipboard::connected() const { return worker_->conn != nullptr; }

Task<std::vector<ClipboardItem>> X11Clipboard::items(std::stop_token token) {
  if (!worker_->conn) co_return std::vector<ClipboardItem>{};
  auto [sender, receiver] = makeOneShot<std::vector<ClipboardItem>>();
  Worker* w = worker_.get();
  // Stopping the token only ends the wait; the posted read is not withdrawn.
  w->post([w, sender]() mutable { sender.send(w->readItems()); });
  std::optional<std::vector<ClipboardItem>> read = co_await receiver.wait(token);
  co_return read ? std::move(*read) : std::vector<ClipboardItem>{};
}

Task<std::optional<QString>> X11Clipboard::plainText(std::stop_token token) {
  std::vector<ClipboardItem> read = co_await items(token);
  if (read.empty()) co_return std::nullopt;
  // From the first item, UTF8_STRING is preferred, then text/plain;charset=utf-8, then Latin-1
  // STRING.
  for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    for (const ClipboardEntry& entry : read.front())
      if (entry.type == QLatin1String(type)) co_return QString::fromUtf8(entry.data);
  }
  for (const ClipboardEntry& entry : read.front())
    if (entry.type == QLatin1String("STRING")) co_return QString::fromLatin1(entry.data);
  co_return std::nullopt;
}

Task<std::uint64_t> X11Clipboard::write(std::vector<ClipboardItem> items) {
  if (!worker_->conn) co_return 0;
  auto [sender, receiver] = makeOneShot<std::uint64_t>();
  Worker* w = worker_.get();
  // items is copied into the closure and moved into writeItems on the worker thread; the wait
  // takes no token, so it lasts until the worker answers.
  w->post([w, sender, items]() mutable { sender.send(w->writeItems(std::move(items))); });
  std::optional<std::uint64_t> id = co_await receiver.wait();
  co_return id.value_or(0);
}

// Reads the atomic directly, so a SelectionClear seen by the worker shows here without a round
// trip.
bool X11Clipboard::holds(std::uint64_t write) const { return write != 0 && worker_->ownedWrite.load() == write; }

Task<bool> X11Clipboard::waitUntilFetched(std::uint64_t write, std::chrono::milliseconds timeout,
                                          std::stop_token token) {
  if (!worker_->conn) co_return false;
  auto [sender, receiver] = makeOneShot<bool>();
  Worker* w = worker_.get();
  w->post([w, write, timeout, sender]() mutable { w->addWaiter(write, timeout, std::move(sender)); });
  std::optional<bool> fetched = co_await receiver.wait(token);
  co_return fetched.value_or(false);
}

}  // namespace kestrin
