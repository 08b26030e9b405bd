#include "platform/audio/PulseAudioInputDeviceEnumerator.h"

#include <pulse/pulseaudio.h>

#include <QCollator>
#include <QDeadlineTimer>
#include <algorithm>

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

PulseAudioInputDeviceEnumerator::PulseAudioInputDeviceEnumerator(std::chrono::milliseconds timeout)
    : timeout_(timeout) {}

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

namespace {

struct QueryState {
  std::vector<PulseSourceInfo>* sources = nullptr;
  QString* defaultSourceName = nullptr;
  bool failed = false;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* state = static_cast<QueryState*>(userdata);
  if (eol < 0) {
    state->failed = true;
    return;
  }
  if (eol > 0 || !info) return;
  PulseSourceInfo source;
  source.name = QString::fromUtf8(info->name ? info->name : "");
  source.description = QString::fromUtf8(info->description ? info->description : "");
  source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  source.channels = info->channel_map.channels;
  state->sources->push_back(std::move(source));
}

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* state = static_cast<QueryState*>(userdata);
  if (!info) {
    state->failed = true;
    return;
  }
  *state->defaultSourceName = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
}

// Runs the loop once, waiting at most until the deadline. False when the loop failed.
bool iterate(pa_mainloop* loop, const QDeadlineTimer& deadline) {
  const qint64 remainingMs = std::max<qint64>(deadline.remainingTime(), 0);
  if (pa_mainloop_prepare(loop, static_cast<int>(remainingMs * 1000)) < 0) return false;
  if (pa_mainloop_poll(loop) < 0) return false;
  return pa_mainloop_dispatch(loop) >= 0;
}

}  // namespace

PulseAudioInputDeviceEnumerator::Snapshot PulseAudioInputDeviceEnumerator::query() {
  Snapshot snapshot;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return snapshot;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Kestrin");
  QDeadlineTimer deadline(timeout_);
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_state_t state = pa_context_get_state(context);
    while (PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY && !deadline.hasExpired()) {
      if (!iterate(loop, deadline)) break;
      state = pa_context_get_state(context);
    }
    if (state == PA_CONTEXT_READY) {
      QueryState query{&snapshot.sources, &snapshot.defaultSourceName, false};
      pa_operation* server = pa_context_get_server_info(context, onServerInfo, &query);
      pa_operation* sources = pa_context_get_source_info_list(context, onSourceInfo, &query);
      auto running = [](pa_operation* op) { return op && pa_operation_get_state(op) == PA_OPERATION_RUNNING; };
      bool loopOk = true;
      while ((running(server) || running(sources)) && !deadline.hasExpired() && loopOk) {
        loopOk = iterate(loop, deadline);
      }
      snapshot.ok = server && sources && !running(server) && !running(sources) && !query.failed &&
                    pa_operation_get_state(server) == PA_OPERATION_DONE &&
                    pa_operation_get_state(sources) == PA_OPERATION_DONE;
      if (server) {
        if (running(server)) pa_operation_cancel(server);
        pa_operation_unref(server);
      }
      if (sources) {
        if (running(sources)) pa_operation_cancel(sources);
        pa_operation_unref(sources);
      }
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  if (!snapshot.ok) snapshot = Snapshot{};
  return snapshot;
}

std::vector<AudioInputDevice> PulseAudioInputDeviceEnumerator::availableInputDevices() {
  return inputDevicesOf(query().sources);
}

std::optional<QString> PulseAudioInputDeviceEnumerator::defaultInputDeviceID() {
  const Snapshot snapshot = query();
  if (snapshot.defaultSourceName.isEmpty()) return std::nullopt;
  for (const PulseSourceInfo& source : snapshot.sources) {
    if (source.name != snapshot.defaultSourceName) continue;
    if (source.isMonitor || source.channels <= 0) return std::nullopt;
    return source.name;
  }
  return std::nullopt;
}

std::optional<QString> PulseAudioInputDeviceEnumerator::deviceID(const QString& uid) {
  for (const PulseSourceInfo& source : query().sources) {
    if (source.name == uid) return source.name;
  }
  return std::nullopt;
}

}  // namespace kestrin
