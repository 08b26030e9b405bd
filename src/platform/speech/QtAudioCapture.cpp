#include "platform/speech/QtAudioCapture.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <mutex>

#include "support/ConsoleLine.h"

namespace kestrin {

namespace {

// Cuts what the source writes into blocks of a fixed size and hands each to the handler. The
// handler runs under the sink's mutex, so stopping waits for a block in delivery.
class BlockSink final : public QIODevice {
 public:
  BlockSink(AudioPCMFormat format, int blockFrames, AudioCapturing::BufferHandler handler)
      : format_(format), blockBytes_(qint64(blockFrames) * format.bytesPerFrame()), handler_(std::move(handler)) {}

  // Hands over what is left as a last, shorter block, then delivers nothing more.
  void close() override {
    std::lock_guard lock(mutex_);
    if (handler_ && !pending_.isEmpty()) handler_(AudioPCMBuffer{format_, std::exchange(pending_, {})});
    handler_ = nullptr;
    QIODevice::close();
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    std::lock_guard lock(mutex_);
    if (!handler_) return size;
    pending_.append(data, size);
    while (pending_.size() >= blockBytes_) {
      AudioPCMBuffer block{format_, pending_.left(blockBytes_)};
      pending_.remove(0, blockBytes_);
      handler_(block);
    }
    return size;
  }

 private:
  AudioPCMFormat format_;
  qint64 blockBytes_;
  std::mutex mutex_;
  QByteArray pending_;
  AudioCapturing::BufferHandler handler_;
};

}  // namespace

class QtAudioCapture::Worker final : public QObject {
 public:
  StartResult start(const QString& deviceId, int blockFrames, BufferHandler handler) {
    stop();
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
    sink_ = std::make_unique<BlockSink>(ours, blockFrames, std::move(handler));
    sink_->open(QIODevice::WriteOnly);
    source_ = std::make_unique<QAudioSource>(device, format);
    // Small enough that a block reaches the recogniser within a few tens of milliseconds.
    source_->setBufferSize(qsizetype(blockFrames) * ours.bytesPerFrame() * 2);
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
  std::unique_ptr<BlockSink> sink_;
  std::unique_ptr<QAudioSource> source_;
};

QtAudioCapture::QtAudioCapture() : thread_(std::make_unique<QThread>()) {
  thread_->setObjectName(QStringLiteral("kestrin-audio-capture"));
  worker_ = new Worker;
  worker_->moveToThread(thread_.get());
  QObject::connect(thread_.get(), &QThread::finished, worker_, [w = worker_] {
    w->stop();
    delete w;
  });
  thread_->start();
}

QtAudioCapture::~QtAudioCapture() {
  thread_->quit();
  thread_->wait();
}

AudioCapturing::StartResult QtAudioCapture::start(QString deviceId, int blockFrames, BufferHandler handler) {
  StartResult result;
  QMetaObject::invokeMethod(
      worker_, [&] { result = worker_->start(deviceId, blockFrames, std::move(handler)); },
      Qt::BlockingQueuedConnection);
  return result;
}

void QtAudioCapture::stop() {
  QMetaObject::invokeMethod(worker_, [this] { worker_->stop(); }, Qt::BlockingQueuedConnection);
}

}  // namespace kestrin
