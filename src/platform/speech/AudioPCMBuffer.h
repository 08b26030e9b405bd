#pragma once
// One block of captured PCM audio: interleaved samples with the format they are in. The data is
// implicitly shared, so a buffer is cheap to copy between the capture thread and its readers.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kestrin {

struct AudioPCMFormat {
  enum class SampleType { Int16, Float32 };

  int sampleRate = 0;
  int channelCount = 0;
  SampleType sampleType = SampleType::Int16;

  bool operator==(const AudioPCMFormat&) const = default;
  bool isValid() const { return sampleRate > 0 && channelCount > 0; }
  int bytesPerSample() const { return sampleType == SampleType::Int16 ? 2 : 4; }
  int bytesPerFrame() const { return bytesPerSample() * channelCount; }
  // "16000 Hz, 1 ch, int16": what a converter was made for.
  QString settingsDescription() const;

  // What the speech recogniser takes: 16 kHz, mono, signed 16-bit.
  static AudioPCMFormat speechFormat() { return {16000, 1, SampleType::Int16}; }
};

struct AudioPCMBuffer {
  AudioPCMFormat format;
  QByteArray data;

  std::int64_t frameLength() const {
    const int frame = format.bytesPerFrame();
    return frame > 0 ? data.size() / frame : 0;
  }
  // Sample i of channel ch, scaled to -1...1.
  float sample(std::int64_t frame, int channel) const;
};

}  // namespace kestrin
