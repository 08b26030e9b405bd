#include "platform/speech/PulseAudioCapture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <mutex>
#include <vector>
#include <optional>
#include <utility>

#include "support/ConsoleLine.h"
#include "support/OneShot.h"

namespace kestrin {

// Where one start's audio goes: cut into blocks of a fixed size and handed to the handler until
// closed. The handler runs under the mutex, so closing waits for a block in delivery, and nothing
// is delivered once it has returned.
class PulseAudioCapture::Delivery {
 public:
  Delivery(int blockFrames, BufferHandler handler) : blockFrames_(blockFrames), handler_(std::move(handler)) {}

  // Loop thread, when the stream is open: the format the blocks come in.
  void begin(AudioPCMFormat format) {
    std::lock_guard lock(mutex_);
    format_ = format;
    blockBytes_ = qint64(blockFrames_) * format.bytesPerFrame();
  }
  // Loop thread.
  void write(const char* data, qint64 size) {
    std::lock_guard lock(mutex_);
    if (!handler_ || blockBytes_ <= 0) return;
    pending_.append(data, size);
    while (pending_.size() >= blockBytes_) {
      AudioPCMBuffer block{format_, pending_.left(blockBytes_)};
      pending_.remove(0, blockBytes_);
      handler_(block);
    }
  }
  // Any thread. Hands over what is left as a last, shorter block, then delivers nothing more.
  void close() {
    std::lock_guard lock(mutex_);
    if (handler_ && !pending_.isEmpty()) handler_(AudioPCMBuffer{format_, std::exchange(pending_, {})});
    handler_ = nullptr;
    pending_.clear();
  }

 private:
  std::mutex mutex_;
  const int blockFrames_;
  AudioPCMFormat format_;
  qint64 blockBytes_ = 0;
  QByteArray pending_;
  BufferHandler handler_;
};

// The libpulse main loop and its thread, and the one connection to the server that every start
// records through while the server lives. The thread waits only in the loop's poll, where it does
// not hold the loop's lock, so taking the lock never waits on the sound server.
class PulseAudioCapture::Loop {
 public:
  Loop() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "kestrin-capture");
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }
  // Drops every capture still open or opening and the connection, then ends the thread.
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool running() const { return loop_ != nullptr; }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

  // Holds the loop's lock for its scope (not needed, and not taken, on the loop's own thread).
  class Locked {
   public:
    explicit Locked(const Loop& loop) : loop_(pa_threaded_mainloop_in_thread(loop.loop_) ? nullptr : loop.loop_) {
      if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~Locked() {
      if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // The connection to record through, under the loop's lock: the one there is while it is ready or
  // on its way; a new one when there is none or the last one ended (the server went or
  // restarted). reused: it was ready before this call. Null when libpulse cannot make one.
  pa_context* connection(bool* reused);

  // Every capture that still has a stream or a start under way: the current one, and stopped ones
  // whose start has not been answered yet. Under the loop's lock.
  std::vector<std::shared_ptr<Capture>> captures;

 private:
  void dropConnection();
  static void onContextState(pa_context* context, void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// One start: its recording stream on the loop's connection. Everything here runs with the loop's
// lock held: open() and stop() from the owner, the rest from libpulse's callbacks on the loop
// thread. A capture stopped before the server answered its start keeps opening (so the start
// still answers with what the server said) and is dropped once it has answered.
class PulseAudioCapture::Capture {
 public:
  Capture(Loop& loop, QString deviceId, std::shared_ptr<Delivery> delivery, int blockFrames,
          OneShotSender<StartResult> answer)
      : loop_(loop),
        deviceId_(std::move(deviceId)),
        delivery_(std::move(delivery)),
        blockFrames_(blockFrames),
        answer_(std::move(answer)) {}

  void open() {
    bool reused = false;
    pa_context* context = loop_.connection(&reused);
    if (!context) {
      answer({StartStatus::Failed, QStringLiteral("the sound server could not be reached"), {}});
      return;
    }
    context_ = pa_context_ref(context);
    reused_ = reused;
    // Otherwise the connection is on its way, and the loop calls connectionReady() or
    // connectionEnded() for it.
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
      connectionReady();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      failed("the sound server could not be reached");
    }
  }

  bool uses(pa_context* context) const { return context_ == context; }

  // The connection became ready: the start goes on, once.
  void connectionReady() {
    if (begun_) return;
    begun_ = true;
    findSource();
  }

  // The connection ended. A start that found it ready when it began may have met a server that
  // went just before, unnoticed yet: it starts over once on a new connection. Any other start
  // answers with the reason; a capture that had started just delivers nothing more.
  void connectionEnded() {
    if (answer_ && reused_ && !stopped_) {
      dropStream();
      reused_ = false;
      begun_ = false;
      sourceFound_ = false;
      open();
      return;
    }
    failed("the sound server could not be reached");
  }

  // Any thread, without the loop's lock: when it returns the handler is not running and is never
  // called again.
  void closeDelivery() { delivery_->close(); }

  // The owner is done with it: dropped now when its start has answered, else once it does.
  void stop() {
    stopped_ = true;
    if (!answer_) dropSoon();
  }

  // Drops the stream and the question still out without waiting for the server, and lets go of
  // the connection (which the loop keeps). No callback comes after.
  void disconnect() {
    if (dropEvent_) loop_.api()->time_free(dropEvent_);
    dropEvent_ = nullptr;
    dropStream();
  }

 private:
  void answer(StartResult result) {
    if (!answer_) return;
    OneShotSender<StartResult> sender = std::move(*answer_);
    answer_.reset();
    sender.send(std::move(result));
    if (stopped_) dropSoon();
  }

  // Disconnects and forgets this capture from the loop, outside the callback that is running.
  void dropSoon() {
    if (dropEvent_) return;
    timeval now;
    pa_gettimeofday(&now);
    dropEvent_ = loop_.api()->time_new(loop_.api(), &now, onDrop, this);
  }

  static void onDrop(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<Capture*>(userdata);
    self->disconnect();
    auto& captures = self->loop_.captures;
    const auto it = std::find_if(captures.begin(), captures.end(), [self](const auto& c) { return c.get() == self; });
    if (it == captures.end()) return;
    // The last reference may be this one: it goes when this function returns.
    std::shared_ptr<Capture> last = std::move(*it);
    captures.erase(it);
  }

  void dropStream() {
    if (pending_) {
      pa_operation_cancel(pending_);
      pa_operation_unref(pending_);
      pending_ = nullptr;
    }
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) pa_context_unref(context_);
    context_ = nullptr;
  }

  // The question out has been answered in full.
  void answered() {
    if (pending_) pa_operation_unref(pending_);
    pending_ = nullptr;
  }

  // The connection or the stream failed: the start answers with the reason. A capture that had
  // started just delivers nothing more; its owner stops it when the hold ends.
  void failed(const char* what) {
    const int error = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    answer({StartStatus::Failed, QStringLiteral("%1 (%2)").arg(QLatin1String(what), QString::fromUtf8(pa_strerror(error))), {}});
  }

  // The chosen source when the server has it, else the server's default.
  void findSource() {
    if (deviceId_.isEmpty()) {
      askForDefaultSource();
      return;
    }
    pending_ = pa_context_get_source_info_by_name(context_, deviceId_.toUtf8().constData(), onSourceInfo, this);
    if (!pending_) failed("the sound server could not be asked for the microphone");
  }

  static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<Capture*>(userdata);
    if (eol == 0) {
      if (info) self->sourceFound_ = true;
      return;
    }
    self->answered();
    if (self->sourceFound_) {
      self->openStream(self->deviceId_.toUtf8());
      return;
    }
    ConsoleLine::print(("⚠️ ZindoDictationManager: input device " + self->deviceId_.toStdString() +
                        " is not available; recording from the default input")
                           .c_str());
    self->askForDefaultSource();
  }

  void askForDefaultSource() {
    pending_ = pa_context_get_server_info(context_, onServerInfo, this);
    if (!pending_) failed("the sound server could not be asked for the microphone");
  }

  static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<Capture*>(userdata);
    self->answered();
    if (!info) {
      self->failed("the sound server could not be asked for the microphone");
      return;
    }
    // No input at all.
    if (!info->default_source_name || !*info->default_source_name) {
      self->answer({StartStatus::NoAudio, {}, {}});
      return;
    }
    self->openStream(QByteArray(info->default_source_name));
  }

  void openStream(const QByteArray& source) {
    const AudioPCMFormat format = AudioPCMFormat::speechFormat();
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(format.sampleRate),
                              static_cast<uint8_t>(format.channelCount)};
    stream_ = pa_stream_new(context_, "Kestrin microphone", &spec, nullptr);
    if (!stream_) {
      failed("the microphone could not be opened");
      return;
    }
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_read_callback(stream_, onRead, this);
    // Fragments of about a block, so each block reaches the recogniser within a few tens of
    // milliseconds.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(blockFrames_ * format.bytesPerFrame());
    if (pa_stream_connect_record(stream_, source.constData(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      failed("the microphone could not be opened");
  }

  static void onStreamState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Capture*>(userdata);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        self->delivery_->begin(AudioPCMFormat::speechFormat());
        self->answer({StartStatus::Started, {}, AudioPCMFormat::speechFormat()});
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        self->failed("the microphone could not be opened");
        break;
      default:
        break;
    }
  }

  static void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<Capture*>(userdata);
    for (;;) {
      const void* data = nullptr;
      size_t size = 0;
      if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
      // A hole (no data for a stretch) carries no samples.
      if (data) self->delivery_->write(static_cast<const char*>(data), static_cast<qint64>(size));
      pa_stream_drop(stream);
    }
  }

  Loop& loop_;
  const QString deviceId_;
  const std::shared_ptr<Delivery> delivery_;
  const int blockFrames_;
  std::optional<OneShotSender<StartResult>> answer_;
  // The loop's connection this capture records through (a reference of its own).
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_operation* pending_ = nullptr;
  pa_time_event* dropEvent_ = nullptr;
  bool reused_ = false;
  bool begun_ = false;
  bool sourceFound_ = false;
  bool stopped_ = false;
};

pa_context* PulseAudioCapture::Loop::connection(bool* reused) {
  if (context_) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
      *reused = true;
      return context_;
    }
    if (PA_CONTEXT_IS_GOOD(state)) return context_;
    dropConnection();
  }
  context_ = pa_context_new(api(), "Kestrin");
  if (!context_) return nullptr;
  pa_context_set_state_callback(context_, onContextState, this);
  // A connect refused at once has set the failed state (with its callback) already.
  pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  return context_;
}

void PulseAudioCapture::Loop::dropConnection() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void PulseAudioCapture::Loop::onContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<Loop*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) return;
  // A copy: a capture may start over on a new connection meanwhile.
  const std::vector<std::shared_ptr<Capture>> captures = self->captures;
  for (const auto& capture : captures) {
    if (!capture->uses(context)) continue;
    if (state == PA_CONTEXT_READY) {
      capture->connectionReady();
    } else {
      capture->connectionEnded();
    }
  }
}

PulseAudioCapture::Loop::~Loop() {
  if (!loop_) return;
  std::vector<std::shared_ptr<Capture>> dropped;
  {
    Locked locked(*this);
    for (const auto& capture : captures) capture->disconnect();
    dropped = std::move(captures);
    captures.clear();
    dropConnection();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

namespace {

Task<AudioCapturing::StartResult> awaitAnswer(OneShotReceiver<AudioCapturing::StartResult> answer,
                                              std::stop_token giveUp) {
  std::optional<AudioCapturing::StartResult> result = co_await answer.wait(giveUp);
  if (result) co_return *result;
  if (giveUp.stop_requested()) co_return AudioCapturing::StartResult{AudioCapturing::StartStatus::NoAnswer, {}, {}};
  co_return AudioCapturing::StartResult{AudioCapturing::StartStatus::Failed,
                                        QStringLiteral("the capture ended before the microphone opened"), {}};
}

}  // namespace

PulseAudioCapture::PulseAudioCapture() : loop_(std::make_unique<Loop>()) {}

PulseAudioCapture::~PulseAudioCapture() {
  stop();
  loop_.reset();
}

Task<AudioCapturing::StartResult> PulseAudioCapture::start(QString deviceId, int blockFrames, BufferHandler handler,
                                                           std::stop_token giveUp) {
  stop();
  auto [sender, receiver] = makeOneShot<StartResult>();
  if (!loop_->running()) {
    sender.send({StartStatus::Failed, QStringLiteral("the sound system could not be started"), {}});
    return awaitAnswer(std::move(receiver), std::move(giveUp));
  }
  auto delivery = std::make_shared<Delivery>(blockFrames, std::move(handler));
  current_ = std::make_shared<Capture>(*loop_, std::move(deviceId), std::move(delivery), blockFrames, std::move(sender));
  {
    Loop::Locked locked(*loop_);
    loop_->captures.push_back(current_);
    current_->open();
  }
  return awaitAnswer(std::move(receiver), std::move(giveUp));
}

void PulseAudioCapture::stop() {
  if (!current_) return;
  std::shared_ptr<Capture> capture = std::exchange(current_, nullptr);
  capture->closeDelivery();
  Loop::Locked locked(*loop_);
  capture->stop();
}

}  // namespace kestrin
