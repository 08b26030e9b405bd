/*
 * Reads a format back as text and pulls single samples out of a buffer's interleaved bytes,
 * scaling int16 to floats.
 */
#include "platform/speech/AudioPCMBuffer.h"

#include <cstring>

namespace kestrin {

QString AudioPCMFormat::settingsDescription() const {
  return QStringLiteral("%1 Hz, %2 ch, %3")
      .arg(sampleRate)
      .arg(channelCount)
      .arg(sampleType == SampleType::Int16 ? QStringLiteral("int16") : QStringLiteral("float32"));
}

float AudioPCMBuffer::sample(std::int64_t frame, int channel) const {
  // Samples are interleaved: in stereo int16 (4 bytes a frame), frame 3, channel 1 begins at byte
  // 3*4 + 1*2 = 14.
  const std::int64_t offset = frame * format.bytesPerFrame() + std::int64_t(channel) * format.bytesPerSample();
  if (format.sampleType == AudioPCMFormat::SampleType::Int16) {
    std::int16_t v;
    std::memcpy(&v, data.constData() + offset, sizeof v);
    return float(v) / 32768.0f;
  }
  float v;
  std::memcpy(&v, data.constData() + offset, sizeof v);
  return v;
}

}  // namespace kestrin
