#include "platform/audio/PulseAudioInputDeviceEnumerator.h"

#include <pulse/pulseaudio.h>

#include <QCollator>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace kestrin {

namespace {

// Compares names as a person reads them: runs of digits by their value ("Mic 2" before "Mic 10"),
// the text between them with the locale's collation, ignoring case. Done by hand because the
// collator's numeric mode is missing in the C locale, where many sessions run.
int compareNames(const QCollator& collator, const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
    qsizetype endA = i, endB = j;
    while (endA < a.size() && a[endA].isDigit() == digitA) ++endA;
    while (endB < b.size() && b[endB].isDigit() == digitB) ++endB;
    const QStringView runA = QStringView(a).mid(i, endA - i), runB = QStringView(b).mid(j, endB - j);
    int order = 0;
    if (digitA && digitB) {
      qsizetype zerosA = 0, zerosB = 0;
      while (zerosA + 1 < runA.size() && runA[zerosA] == u'0') ++zerosA;
      while (zerosB + 1 < runB.size() && runB[zerosB] == u'0') ++zerosB;
      const QStringView valueA = runA.mid(zerosA), valueB = runB.mid(zerosB);
      if (valueA.size() != valueB.size()) {
        order = valueA.size() < valueB.size() ? -1 : 1;
      } else {
        order = valueA.compare(valueB);
      }
    } else {
      order = collator.compare(runA, runB);
    }
    if (order != 0) return order;
    i = endA;
    j = endB;
  }
  return (i < a.size()) - (j < b.size());
}

}  // namespace

void sortAudioInputDevicesByName(std::vector<AudioInputDevice>& devices) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(devices.begin(), devices.end(), [&collator](const AudioInputDevice& a, const AudioInputDevice& b) {
    return compareNames(collator, a.name, b.name) < 0;
  });
}

std::vector<AudioInputDevice> PulseAudioInputDeviceEnumerator::inputDevicesOf(
    const std::vector<PulseSourceInfo>& sources) {
  std::vector<AudioInputDevice> devices;
  for (const PulseSourceInfo& source : sources) {
    // A monitor records what the speakers play: transcribed, it would turn output into commands.
    if (source.isMonitor || source.channels <= 0 || source.name.isEmpty()) continue;
    devices.push_back({source.name, source.description.isEmpty() ? source.name : source.description});
  }
  sortAudioInputDevicesByName(devices);
  return devices;
}

// The sources and the default source as the server last told them; empty while there is no server.
struct SourceSnapshot {
  std::vector<PulseSourceInfo> sources;
  QString defaultSourceName;
};

// Owns the loop thread and the connection. Everything but the constructor, the destructor and
// the readers of the copy runs on the loop thread, with the loop's lock held (libpulse holds it
// around every callback); the copy has a lock of its own, so that a reader never waits for the loop.
class PulseAudioInputDeviceEnumerator::Connection {
 public:
  Connection() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
      publish({}, false);
      return;
    }
    pa_threaded_mainloop_set_name(loop_, "kestrin-pulse");
    // The loop is not running yet: the first connect needs no lock.
    connect();
    if (pa_threaded_mainloop_start(loop_) < 0) {
      dropContext();
      if (retry_) api()->time_free(retry_);
      retry_ = nullptr;
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
      publish({}, false);
    }
  }

  ~Connection() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (retry_) api()->time_free(retry_);
    retry_ = nullptr;
    dropContext();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any thread, at once.
  SourceSnapshot current() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }

  // Main thread. answered gets whether an input is listed once the list is current: at once while
  // it is; while the server is away, after one attempt to reach it made now.
  void checkNow(std::function<void(bool)> answered) {
    if (!loop_) {
      answered(false);
      return;
    }
    pa_threaded_mainloop_lock(loop_);
    if (current_) {
      const bool listed = !inputDevicesOf(current().sources).empty();
      pa_threaded_mainloop_unlock(loop_);
      answered(listed);
      return;
    }
    // An attempt that hangs (a server that stopped while it was being reached) keeps its waiters
    // until it ends; each has long given up by the time this many more came.
    if (waiters_.size() >= maxWaiters) waiters_.erase(waiters_.begin());
    waiters_.push_back(std::move(answered));
    // Between attempts: the next one is made now. Otherwise one is under way and answers.
    if (retry_) {
      api()->time_free(retry_);
      retry_ = nullptr;
      dropContext();
      connect();
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  // Waits until the server has answered once (or is known to be missing), at most timeout.
  void waitForFirstAnswer(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    answeredChanged_.wait_for(lock, timeout, [this] { return answered_; });
  }

 private:
  // A server that is gone is asked again this often.
  static constexpr pa_usec_t retryDelay = 1000 * PA_USEC_PER_MSEC;
  static constexpr std::size_t maxWaiters = 16;

  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

  void connect() {
    outstanding_ = 0;
    readAgain_ = false;
    context_ = pa_context_new(api(), "Kestrin");
    if (!context_) {
      lost();
      return;
    }
    pa_context_set_state_callback(context_, onState, this);
    pa_context_set_subscribe_callback(context_, onEvent, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
  }

  void dropContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // The server is gone or was never there: no devices until it is back. The failed context is
  // dropped by the retry, outside its own callbacks.
  void lost() {
    publish({}, false);
    if (retry_) return;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), retryDelay);
    retry_ = api()->time_new(api(), &when, onRetry, this);
  }

  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    api->time_free(event);
    self->retry_ = nullptr;
    self->dropContext();
    self->connect();
  }

  static void onState(pa_context* context, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        // Sources coming, going and changing; the server's events carry a changed default source.
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
        self->read();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->lost();
        break;
      default:
        break;
    }
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
    static_cast<Connection*>(userdata)->read();
  }

  // Asks for the server's default source and all sources; a change announced while a read is
  // under way reads once more after it.
  void read() {
    if (outstanding_ > 0) {
      readAgain_ = true;
      return;
    }
    readAgain_ = false;
    readFailed_ = false;
    incoming_ = {};
    pa_operation* server = pa_context_get_server_info(context_, onServerInfo, this);
    pa_operation* sources = pa_context_get_source_info_list(context_, onSourceInfo, this);
    // A request that could not be sent means the connection is going; its state says so next.
    readFailed_ = !server || !sources;
    outstanding_ = (server ? 1 : 0) + (sources ? 1 : 0);
    if (server) pa_operation_unref(server);
    if (sources) pa_operation_unref(sources);
  }

  void partRead() {
    if (--outstanding_ > 0) return;
    if (!readFailed_) publish(std::exchange(incoming_, {}), true);
    if (readAgain_) read();
  }

  static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (info) {
      self->incoming_.defaultSourceName = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
    } else {
      self->readFailed_ = true;
    }
    self->partRead();
  }

  static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (eol < 0) self->readFailed_ = true;
    if (eol != 0) {
      self->partRead();
      return;
    }
    if (!info) return;
    PulseSourceInfo source;
    source.name = QString::fromUtf8(info->name ? info->name : "");
    source.description = QString::fromUtf8(info->description ? info->description : "");
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.channels = info->channel_map.channels;
    self->incoming_.sources.push_back(std::move(source));
  }

  // fromServer: the list the live connection read (rather than the empty one of no server).
  void publish(SourceSnapshot snapshot, bool fromServer) {
    current_ = fromServer;
    const bool listed = !inputDevicesOf(snapshot.sources).empty();
    {
      std::lock_guard lock(mutex_);
      snapshot_ = std::move(snapshot);
      answered_ = true;
    }
    answeredChanged_.notify_all();
    for (auto& answered : std::exchange(waiters_, {})) answered(listed);
  }

  // Loop thread.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;
  int outstanding_ = 0;
  bool readAgain_ = false;
  // The copy is the live connection's list (not the empty one of an absent server).
  bool current_ = false;
  std::vector<std::function<void(bool)>> waiters_;
  bool readFailed_ = false;
  SourceSnapshot incoming_;

  // Any thread.
  mutable std::mutex mutex_;
  std::condition_variable answeredChanged_;
  SourceSnapshot snapshot_;
  bool answered_ = false;
};

PulseAudioInputDeviceEnumerator::PulseAudioInputDeviceEnumerator(std::chrono::milliseconds firstListTimeout)
    : connection_(std::make_unique<Connection>()) {
  connection_->waitForFirstAnswer(firstListTimeout);
}

PulseAudioInputDeviceEnumerator::~PulseAudioInputDeviceEnumerator() = default;

std::vector<AudioInputDevice> PulseAudioInputDeviceEnumerator::availableInputDevices() {
  return inputDevicesOf(connection_->current().sources);
}

std::optional<QString> PulseAudioInputDeviceEnumerator::defaultInputDeviceID() {
  const SourceSnapshot snapshot = connection_->current();
  if (snapshot.defaultSourceName.isEmpty()) return std::nullopt;
  for (const PulseSourceInfo& source : snapshot.sources) {
    if (source.name != snapshot.defaultSourceName) continue;
    if (source.isMonitor || source.channels <= 0) return std::nullopt;
    return source.name;
  }
  return std::nullopt;
}

void PulseAudioInputDeviceEnumerator::checkInputDevicesNow(std::function<void(bool)> answered) {
  connection_->checkNow(std::move(answered));
}

std::optional<QString> PulseAudioInputDeviceEnumerator::deviceID(const QString& uid) {
  for (const PulseSourceInfo& source : connection_->current().sources) {
    if (source.name == uid) return source.name;
  }
  return std::nullopt;
}

}  // namespace kestrin
