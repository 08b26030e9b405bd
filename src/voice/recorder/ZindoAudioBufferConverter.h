#pragma once
// Converts captured PCM blocks into the format the recogniser wants (sample type, channel count
// by averaging, rate by linear interpolation). The resampler keeps its position across blocks of
// one input format; a new input format gets a new one.

#include <QString>
#include <optional>

#include "platform/speech/AudioPCMBuffer.h"

namespace kestrin {

class ZindoAudioBufferConverter {
 public:
  explicit ZindoAudioBufferConverter(AudioPCMFormat targetAudioFormat);

  // The buffer itself when it is in the target format already, a converted copy, or nothing when
  // the buffer's format cannot be converted.
  std::optional<AudioPCMBuffer> convertIfNeeded(const AudioPCMBuffer& buffer);

  // Room a converted block of frames at inputRate needs: the ratio's ceiling plus 32 frames.
  static std::int64_t outputCapacity(int inputRate, int targetRate, std::int64_t frames);
  // Converters made so far (one per change of input format).
  int convertersMade() const { return convertersMade_; }

 private:
  struct Resampler {
    double step = 1;       // input frames per output frame
    double position = 0;   // of the next output frame, relative to the block's first frame
    float previous = 0;    // the last sample of the block before (position -1)
    bool primed = false;
  };

  AudioPCMFormat targetAudioFormat_;
  std::optional<Resampler> audioConverter_;
  std::optional<QString> currentInputFormatDescription_;
  int convertersMade_ = 0;
};

}  // namespace kestrin
