// The pre-roll forwarder and the converter on the audio path between capture and the session.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/platform/FakeAudioCapture.h"
#include "voice/recorder/ZindoAudioBufferConverter.h"
#include "voice/recorder/ZindoAudioPrerollForwarder.h"

namespace kestrin {
namespace {

using test::blockMark;
using test::constantBlock;

// Records the marks of the blocks it was given, from any thread.
class MarkSession final : public ZindoStreamingTranscriptionSession {
 public:
  double finalTranscriptFallbackDelaySeconds() const override { return 1.8; }
  // The lock is needed because the concurrent test calls this on its capture thread while the main
  // thread takes snapshots.
  void appendAudioBuffer(const AudioPCMBuffer& buffer) override {
    std::lock_guard lock(mutex);
    marks.push_back(blockMark(buffer));
  }
  void requestFinalTranscript() override {}
  void cancel() override {}
  // This returns a copy made under the lock, so comparisons never race with appends.
  std::vector<int> snapshot() {
    std::lock_guard lock(mutex);
    return marks;
  }
  std::mutex mutex;
  std::vector<int> marks;
};

// With constantBlock's default length two blocks leave 2048 frames pending. attach replays them in
// order and empties the buffer, and later blocks go straight through.
TEST(ZindoAudioPrerollForwarderTest, ReplaysPrerollInOrderThenPassesLiveBlocks) {
  ZindoAudioPrerollForwarder forwarder(10'000);
  auto session = std::make_shared<MarkSession>();
  forwarder.forward(constantBlock(1));
  forwarder.forward(constantBlock(2));
  EXPECT_EQ(forwarder.pendingFrameCount(), 2048);
  forwarder.attach(session);
  EXPECT_EQ(forwarder.pendingFrameCount(), 0);
  forwarder.forward(constantBlock(3));
  EXPECT_EQ(session->snapshot(), (std::vector<int>{1, 2, 3}));

  // A second attach changes nothing: live blocks keep going to the first session.
  auto other = std::make_shared<MarkSession>();
  // The forwarder keeps its first session, and this one receives nothing.
  forwarder.attach(other);
  forwarder.forward(constantBlock(4));
  EXPECT_EQ(session->snapshot(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(other->snapshot().empty());
}

// With a bound of 2500 and blocks of 1000 frames, a third block would make 3000 frames. The oldest
// whole blocks are dropped instead of trimmed, leaving blocks 4 and 5, which is 2000 frames.
TEST(ZindoAudioPrerollForwarderTest, BoundDropsOldestWholeBlocks) {
  ZindoAudioPrerollForwarder forwarder(2500);
  for (int i = 1; i <= 5; ++i) forwarder.forward(constantBlock(std::int16_t(i), 1000));
  EXPECT_EQ(forwarder.pendingFrameCount(), 2000);
  auto session = std::make_shared<MarkSession>();
  forwarder.attach(session);
  EXPECT_EQ(session->snapshot(), (std::vector<int>{4, 5}));

  // A block longer than the bound does not survive on its own.
  ZindoAudioPrerollForwarder small(500);
  // A single block of 1000 frames exceeds the 500 bound, so it is dropped and nothing stays
  // pending.
  small.forward(constantBlock(9, 1000));
  EXPECT_EQ(small.pendingFrameCount(), 0);
}

// After discard the forwarder drops its pending blocks and forwards none, even once a session is
// attached.
TEST(ZindoAudioPrerollForwarderTest, DiscardedForwarderPassesNothing) {
  ZindoAudioPrerollForwarder forwarder(10'000);
  forwarder.forward(constantBlock(1));
  forwarder.discard();
  auto session = std::make_shared<MarkSession>();
  forwarder.attach(session);
  forwarder.forward(constantBlock(2));
  EXPECT_TRUE(session->snapshot().empty());
  EXPECT_EQ(forwarder.pendingFrameCount(), 0);
}

// The capture thread forwards numbered blocks while the main thread attaches: the session must
// see every block once, in order, whenever the attach falls.
TEST(ZindoAudioPrerollForwarderTest, AttachDuringLiveForwardingKeepsOrder) {
  // Each round attaches later: the main thread waits for 100 blocks in round 0 and 1050 in round
  // 19, so attach falls at different points of a live stream.
  for (int round = 0; round < 20; ++round) {
    // The test expects all 2000 marks, so this bound must hold every block forwarded before
    // attach, at least 1050 × 16 = 16,800 frames in the last round.
    ZindoAudioPrerollForwarder forwarder(ZindoAudioPrerollForwarder::recorderMaxPendingFrames);
    auto session = std::make_shared<MarkSession>();
    std::atomic<int> sent{0};
    std::thread capture([&] {
      for (int i = 0; i < 2000; ++i) {
        forwarder.forward(constantBlock(std::int16_t(i), 16));
        // sent is atomic because the main thread spins on it while this thread writes it.
        sent = i + 1;
      }
    });
    while (sent < 100 + round * 50) std::this_thread::yield();
    forwarder.attach(session);
    capture.join();
    std::vector<int> marks = session->snapshot();
    ASSERT_EQ(marks.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(marks[std::size_t(i)], i) << "round " << round;
  }
}

// Writes interleaved frames with the same sine value in every channel. Int16 samples are scaled by
// 32767 and rounded, and any other sample type is written as a 4-byte float.
AudioPCMBuffer sineBlock(AudioPCMFormat format, int frames, double hz, double amplitude) {
  // The buffer is left uninitialized because the loop overwrites every byte.
  AudioPCMBuffer b{format, QByteArray(frames * format.bytesPerFrame(), Qt::Uninitialized)};
  char* p = b.data.data();
  for (int f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2 * M_PI * hz * f / format.sampleRate);
    for (int c = 0; c < format.channelCount; ++c) {
      if (format.sampleType == AudioPCMFormat::SampleType::Int16) {
        const auto s = std::int16_t(std::lround(v * 32767));
        std::memcpy(p, &s, 2);
        p += 2;
      } else {
        const auto s = float(v);
        std::memcpy(p, &s, 4);
        p += 4;
      }
    }
  }
  return b;
}

TEST(ZindoAudioBufferConverterTest, TargetFormatPassesUnchangedWithoutAConverter) {
  ZindoAudioBufferConverter converter(AudioPCMFormat::speechFormat());
  const AudioPCMBuffer block = constantBlock(7);
  const auto out = converter.convertIfNeeded(block);
  ASSERT_TRUE(out);
  // The pointers match only when the output shares the input's byte array.
  EXPECT_EQ(out->data.constData(), block.data.constData());  // the same samples, not a copy
  EXPECT_EQ(converter.convertersMade(), 0);
}

TEST(ZindoAudioBufferConverterTest, ConvertsRateChannelsAndSampleType) {
  // 374 frames: 342 is 1024 × 16000 / 48000 = 341.33 rounded up, and 32 more frames sit on top.
  EXPECT_EQ(ZindoAudioBufferConverter::outputCapacity(48000, 16000, 1024), 342 + 32);

  const AudioPCMFormat stereo48k{48000, 2, AudioPCMFormat::SampleType::Float32};
  ZindoAudioBufferConverter converter(AudioPCMFormat::speechFormat());
  // One second in 1024-frame blocks comes out as one second at 16 kHz, the tone intact.
  std::int64_t frames = 0;
  double energy = 0;
  // 47 × 1024 = 48,128 input frames, about one second at 48 kHz, so about 16,043 output frames are
  // expected, within 2.
  for (int i = 0; i < 47; ++i) {
    const auto out = converter.convertIfNeeded(sineBlock(stereo48k, 1024, 440, 0.5));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, AudioPCMFormat::speechFormat());
    EXPECT_LE(out->frameLength(), ZindoAudioBufferConverter::outputCapacity(48000, 16000, 1024));
    frames += out->frameLength();
    // Energy is summed over channel 0 of the converted output, the only channel the comparison
    // reads.
    for (std::int64_t f = 0; f < out->frameLength(); ++f) energy += std::pow(out->sample(f, 0), 2);
  }
  EXPECT_NEAR(double(frames), 47 * 1024 / 3.0, 2);
  // A sine of amplitude 0.5 has RMS 0.5/√2 ≈ 0.354. This checks that mixing two equal channels
  // down and resampling keep the tone's level within 0.01.
  EXPECT_NEAR(std::sqrt(energy / double(frames)), 0.5 / std::sqrt(2.0), 0.01);
  // Every block shares one input format, so one converter serves the whole run.
  EXPECT_EQ(converter.convertersMade(), 1);

  // A new input format mid-hold gets a new converter.
  ASSERT_TRUE(converter.convertIfNeeded(sineBlock({44100, 1, AudioPCMFormat::SampleType::Int16}, 441, 440, 0.5)));
  EXPECT_EQ(converter.convertersMade(), 2);
}

TEST(ZindoAudioBufferConverterTest, UnconvertibleFormatYieldsNothing) {
  ZindoAudioBufferConverter converter(AudioPCMFormat::speechFormat());
  // With a sample rate and channel count of zero, convertIfNeeded gives back an empty result
  // rather than a buffer.
  AudioPCMBuffer broken{{0, 0, AudioPCMFormat::SampleType::Int16}, QByteArray(64, 0)};
  EXPECT_FALSE(converter.convertIfNeeded(broken));
}

}  // namespace
}  // namespace kestrin
