/*
 * Brings captured PCM blocks to the target format. A block whose settings description already
 * matches is returned unchanged. Any other block is first averaged down to mono at its own rate,
 * then resampled by linear interpolation through a Resampler that carries its fractional position
 * and last sample from block to block, and finally written out as Int16 or otherwise as float,
 * with the same value in every target channel. A change of input description throws the resampler
 * away, so its state only ever spans blocks of one format.
 */
#include "voice/recorder/ZindoAudioBufferConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kestrin {

ZindoAudioBufferConverter::ZindoAudioBufferConverter(AudioPCMFormat targetAudioFormat)
    : targetAudioFormat_(targetAudioFormat) {}

std::int64_t ZindoAudioBufferConverter::outputCapacity(int inputRate, int targetRate, std::int64_t frames) {
  // Example: 1024 frames going from 48000 to 16000 give ceil(1024 / 3) = 342, plus 32, so 374
  // frames are reserved.
  return std::int64_t(std::ceil(double(targetRate) / double(inputRate) * double(frames))) + 32;
}

std::optional<AudioPCMBuffer> ZindoAudioBufferConverter::convertIfNeeded(const AudioPCMBuffer& buffer) {
  if (buffer.format.settingsDescription() == targetAudioFormat_.settingsDescription()) return buffer;

  const QString description = buffer.format.settingsDescription();
  // Either format may be invalid. The description is still stored in that case, so later blocks of
  // that same format return nothing at once and do not try again.
  if (!audioConverter_ || currentInputFormatDescription_ != description) {
    audioConverter_.reset();
    if (buffer.format.isValid() && targetAudioFormat_.isValid()) {
      // The step is input frames per output frame. For 48000 in and 16000 out the step is 3.
      audioConverter_ = Resampler{double(buffer.format.sampleRate) / double(targetAudioFormat_.sampleRate)};
      ++convertersMade_;
    }
    currentInputFormatDescription_ = description;
  }
  if (!audioConverter_) return std::nullopt;

  // Mono, -1...1, at the input rate.
  const std::int64_t frames = buffer.frameLength();
  std::vector<float> mono(std::size_t(frames), 0.0f);
  const int channels = buffer.format.channelCount;
  for (std::int64_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += buffer.sample(f, c);
    mono[std::size_t(f)] = sum / float(channels);
  }

  Resampler& r = *audioConverter_;
  // On the first non-empty block, index -1 (the "previous" sample) takes the block's first sample
  // until a finished block replaces it.
  if (!r.primed && frames > 0) {
    r.previous = mono[0];
    r.primed = true;
  }
  std::vector<float> out;
  out.reserve(std::size_t(outputCapacity(buffer.format.sampleRate, targetAudioFormat_.sampleRate, frames)));
  // An output frame needs the input frames on both sides of it; one that falls on the block's
  // last frame is made with the next block.
  while (frames > 0 && r.position < double(frames - 1)) {
    const double index = std::floor(r.position);
    const double fraction = r.position - index;
    const auto at = [&](std::int64_t i) { return i < 0 ? r.previous : mono[std::size_t(i)]; };
    const float a = at(std::int64_t(index));
    const float b = at(std::int64_t(index) + 1);
    out.push_back(float(a + (b - a) * fraction));
    r.position += r.step;
  }
  if (frames > 0) {
    // Example with step 3 and 1024 frames: outputs are made at 0, 3, …, 1020, which is 341 frames.
    // The position then reaches 1023 and becomes -1 after this subtraction. The next block
    // therefore opens with the old frame 1023, read from previous.
    r.position -= double(frames);
    r.previous = mono.back();
  }

  AudioPCMBuffer result{targetAudioFormat_, {}};
  const int outChannels = targetAudioFormat_.channelCount;
  // Each interpolated value is clamped to -1…1 and written once per target channel. Int16 scales
  // it by 32767 and rounds, so -1 becomes -32767.
  result.data.resize(qsizetype(out.size()) * targetAudioFormat_.bytesPerFrame());
  char* dst = result.data.data();
  for (float v : out) {
    v = std::clamp(v, -1.0f, 1.0f);
    for (int c = 0; c < outChannels; ++c) {
      if (targetAudioFormat_.sampleType == AudioPCMFormat::SampleType::Int16) {
        const auto s = std::int16_t(std::lround(v * 32767.0f));
        std::memcpy(dst, &s, sizeof s);
        dst += sizeof s;
      } else {
        std::memcpy(dst, &v, sizeof v);
        dst += sizeof v;
      }
    }
  }
  return result;
}

}  // namespace kestrin
