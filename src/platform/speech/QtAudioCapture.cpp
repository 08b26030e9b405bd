#include "platform/speech/QtAudioCapture.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <mutex>

#include "support/ConsoleLine.h"
#include "support/OneShot.h"

namespace kestrin {

// Where one start's audio goes: cut into blocks of a fixed size and handed to the handler until
// closed. The handler runs under the mutex, so closing waits for a block in delivery, and nothing
// is delivered once it has returned.
class QtAudioCapture::Delivery {
 public:
  Delivery(int blockFrames, BufferHandler handler) : blockFrames_(blockFrames), handler_(std::move(handler)) {}

  // Capture thread, before the input opens: the format the blocks come in. False once closed.
  bool begin(AudioPCMFormat format) {
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    format_ = format;
    blockBytes_ = qint64(blockFrames_) * format.bytesPerFrame();
    return true;
  }
  int blockFrames() const { return blockFrames_; }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return !handler_;
  }
  // Capture thread.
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
  mutable std::mutex mutex_;
  const int blockFrames_;
  AudioPCMFormat format_;
  qint64 blockBytes_ = 0;
  QByteArray pending_;
  BufferHandler handler_;
};

namespace {

// The device the source writes into: everything goes on to the delivery.
class DeliverySink final : public QIODevice {
 public:
  explicit DeliverySink(std::shared_ptr<QtAudioCapture::Delivery> delivery) : delivery_(std::move(delivery)) {}

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    delivery_->write(data, size);
    return size;
  }

 private:
  std::shared_ptr<QtAudioCapture::Delivery> delivery_;
};

Task<AudioCapturing::StartResult> awaitAnswer(OneShotReceiver<AudioCapturing::StartResult> answer,
                                              std::stop_token giveUp) {
  std::optional<AudioCapturing::StartResult> result = co_await answer.wait(giveUp);
  if (result) co_return *result;
  if (giveUp.stop_requested()) co_return AudioCapturing::StartResult{AudioCapturing::StartStatus::NoAnswer, {}, {}};
  co_return AudioCapturing::StartResult{AudioCapturing::StartStatus::Failed,
                                        QStringLiteral("the capture thread ended before the microphone opened"), {}};
}

}  // namespace

class QtAudioCapture::Worker final : public QObject {
 public:
  // Starts posted to this worker that have not answered yet. Written by both threads.
  std::atomic<int> unanswered{0};

  StartResult start(const QString& deviceId, const std::shared_ptr<Delivery>& delivery) {
    stop();
    // Stopped while it waited behind other work: the microphone is not opened at all.
    if (delivery->closed()) return {StartStatus::Failed, QStringLiteral("stopped before the microphone opened"), {}};
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (!deviceId.isEmpty()) {
      bool found = false;
      for (const QAudioDevice& input : QMediaDevices::audioInputs()) {
        if (QString::fromUtf8(input.id()) == deviceId) {
          device = input;
          found = true;
          break;
        }
      }
      if (!found)
        ConsoleLine::print(("⚠️ ZindoDictationManager: input device " + deviceId.toStdString() +
                            " is not available; recording from the default input")
                               .c_str());
    }
    if (device.isNull()) return {StartStatus::NoAudio, {}, {}};

    QAudioFormat wanted;
    wanted.setSampleRate(16000);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    QAudioFormat format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    if (format.sampleFormat() != QAudioFormat::Int16) format.setSampleFormat(QAudioFormat::Float);
    if (format.channelCount() <= 0 || format.sampleRate() <= 0) return {StartStatus::NoAudio, {}, {}};

    AudioPCMFormat ours{format.sampleRate(), format.channelCount(),
                        format.sampleFormat() == QAudioFormat::Int16 ? AudioPCMFormat::SampleType::Int16
                                                                     : AudioPCMFormat::SampleType::Float32};
    if (!delivery->begin(ours)) return {StartStatus::Failed, QStringLiteral("stopped before the microphone opened"), {}};
    sink_ = std::make_unique<DeliverySink>(delivery);
    sink_->open(QIODevice::WriteOnly);
    source_ = std::make_unique<QAudioSource>(device, format);
    // Small enough that a block reaches the recogniser within a few tens of milliseconds.
    source_->setBufferSize(qsizetype(delivery->blockFrames()) * ours.bytesPerFrame() * 2);
    // Returns once the server has opened the stream (never, while the server hangs).
    source_->start(sink_.get());
    if (source_->error() != QAudio::NoError) {
      const QString text = QStringLiteral("the microphone could not be opened (audio error %1)")
                               .arg(static_cast<int>(source_->error()));
      stop();
      return {StartStatus::Failed, text, {}};
    }
    return {StartStatus::Started, {}, ours};
  }

  void stop() {
    if (source_) source_->stop();
    source_.reset();
    if (sink_) sink_->close();
    sink_.reset();
  }

 private:
  std::unique_ptr<DeliverySink> sink_;
  std::unique_ptr<QAudioSource> source_;
};

QtAudioCapture::QtAudioCapture() { launchThread(); }

QtAudioCapture::~QtAudioCapture() {
  stop();
  QThread* thread = std::exchange(thread_, nullptr);
  const bool stuck = worker_->unanswered.load() > 0;
  worker_ = nullptr;
  thread->quit();
  // A thread still opening the microphone is held by the server: it ends (and deletes itself)
  // once the server lets it go.
  if (!stuck && thread->wait(QDeadlineTimer(2000))) delete thread;
}

void QtAudioCapture::launchThread() {
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("kestrin-audio-capture"));
  worker_ = new Worker;
  worker_->moveToThread(thread_);
  QObject::connect(thread_, &QThread::finished, worker_, [w = worker_] {
    w->stop();
    delete w;
  });
  QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
  thread_->start();
}

void QtAudioCapture::retireThread() {
  QThread* thread = std::exchange(thread_, nullptr);
  worker_ = nullptr;
  thread->quit();
}

Task<AudioCapturing::StartResult> QtAudioCapture::start(QString deviceId, int blockFrames, BufferHandler handler,
                                                        std::stop_token giveUp) {
  stop();
  if (worker_->unanswered.load() > 0) {
    ConsoleLine::print("⚠️ audio capture: the sound server has not opened the last microphone yet; "
                       "opening this one on a new capture thread");
    retireThread();
    launchThread();
  }
  auto delivery = std::make_shared<Delivery>(blockFrames, std::move(handler));
  delivery_ = delivery;
  auto [sender, receiver] = makeOneShot<StartResult>();
  worker_->unanswered.fetch_add(1);
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_, deviceId, delivery, sender] {
        StartResult result = worker->start(deviceId, delivery);
        worker->unanswered.fetch_sub(1);
        OneShotSender<StartResult> answer = sender;
        answer.send(std::move(result));
      },
      Qt::QueuedConnection);
  return awaitAnswer(std::move(receiver), std::move(giveUp));
}

void QtAudioCapture::stop() {
  if (!delivery_) return;
  std::exchange(delivery_, nullptr)->close();
  QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->stop(); }, Qt::QueuedConnection);
}

}  // namespace kestrin
