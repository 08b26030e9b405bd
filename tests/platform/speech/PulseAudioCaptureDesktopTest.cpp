// Capture from the session's virtual microphone: a 2.0 s phrase played into it comes back as
// 2.0 s of 16 kHz mono audio, with the speech where it was and loud enough to show. And on a sound
// server of the test's own that restarts or hangs.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "fakes/platform/FlitePhrase.h"
#include "platform/speech/PulseAudioCapture.h"
#include "support/EventLoop.h"
#include "support/PrivateSoundServer.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

// Plays wav into the virtual microphone in real time and waits for the end.
bool playIntoMicrophone(const QString& wav) {
  const QByteArray feed = qgetenv("KESTRIN_MIC_FEED");
  if (feed.isEmpty()) return false;
  return QProcess::execute("paplay", {"--latency-msec=1000", "--device=" + QString::fromUtf8(feed), wav}) == 0;
}

struct Recording {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  std::vector<AudioPCMFormat> formats;
  int blocks = 0;
};

// The first and last sample louder than 1 % of full scale, in seconds.
std::pair<double, double> speechSpan(const std::vector<std::int16_t>& s) {
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::abs(int(s[i])) > 327) {
      first = std::min(first, i);
      last = i;
    }
  }
  return {double(first) / 16000, double(last) / 16000};
}

TEST(PulseAudioCaptureDesktopTest, CapturesAPhrasePlayedIntoTheMicrophone) {
  QTemporaryDir dir;
  auto wav = test::renderPhrase(dir.path(), "phrase", "what time is it", "slt", 2.0, 0.3);
  ASSERT_TRUE(wav);
  const std::vector<std::int16_t> source = test::readWavSamples(*wav);
  ASSERT_EQ(source.size(), 32000u);

  PulseAudioCapture capture;
  Recording rec;
  const QString mic = QString::fromUtf8(qgetenv("KESTRIN_MIC"));
  const auto started = test::runTask(capture.start(
      mic, 1024,
      [&rec](const AudioPCMBuffer& b) {
        std::lock_guard lock(rec.mutex);
        ++rec.blocks;
        rec.formats.push_back(b.format);
        const auto* p = reinterpret_cast<const std::int16_t*>(b.data.constData());
        rec.samples.insert(rec.samples.end(), p, p + b.frameLength());
      },
      {}));
  ASSERT_EQ(started.status, AudioCapturing::StartStatus::Started) << started.errorText.toStdString();
  EXPECT_EQ(started.format, AudioPCMFormat::speechFormat());

  ASSERT_TRUE(playIntoMicrophone(*wav));
  test::runUntil([] { return false; }, 400ms);
  capture.stop();
  std::vector<std::int16_t> got;
  {
    std::lock_guard lock(rec.mutex);
    got = rec.samples;
    for (const auto& f : rec.formats) EXPECT_EQ(f, AudioPCMFormat::speechFormat());
    EXPECT_GT(rec.blocks, 30);
  }
  // Everything played came back: at least the 2.0 s of the file.
  EXPECT_GE(got.size(), 32000u);
  // The speech lasts as long as it does in the file.
  const auto [srcFirst, srcLast] = speechSpan(source);
  const auto [gotFirst, gotLast] = speechSpan(got);
  EXPECT_NEAR(gotLast - gotFirst, srcLast - srcFirst, 0.05);
  // And it is loud: the level the recorder shows goes well above the floor.
  double peakLevel = 0;
  for (std::size_t i = 0; i + 1024 <= got.size(); i += 1024) {
    double sum = 0;
    for (std::size_t j = i; j < i + 1024; ++j) sum += std::pow(got[j] / 32768.0, 2);
    peakLevel = std::max(peakLevel, std::min(1.0, std::sqrt(sum / 1024) * 10.2));
  }
  EXPECT_GT(peakLevel, 0.5);

  // Nothing arrives after the stop.
  const std::size_t atStop = got.size();
  ASSERT_TRUE(playIntoMicrophone(*wav));
  std::lock_guard lock(rec.mutex);
  EXPECT_EQ(rec.samples.size(), atStop);
}

TEST(PulseAudioCaptureDesktopTest, AnUnknownDeviceFallsBackToTheDefaultInput) {
  PulseAudioCapture capture;
  std::atomic<int> blocks{0};
  const auto started =
      test::runTask(capture.start("no-such-microphone", 1024, [&](const AudioPCMBuffer&) { ++blocks; }, {}));
  ASSERT_EQ(started.status, AudioCapturing::StartStatus::Started);
  EXPECT_TRUE(test::runUntil([&] { return blocks > 3; }, 5s));
  capture.stop();
}

// The server's client of each stream recording from it that a program of ours opened (the
// server's own remapping of the microphone is left out).
QStringList recordingClients(test::PrivateSoundServer& server) {
  QStringList clients;
  const QString outputs = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
                              .value_or(QString());
  for (const QString& line : outputs.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.size() > 3 && fields[3].contains(QStringLiteral("protocol-native"))) clients << fields[2];
  }
  return clients;
}

// On a server of the test's own: the starts record through one connection while the server lives
// (a start only opens a stream, its connection is there already); a server that restarted is
// recorded from at the next start; a server that stops answering leaves a start unanswered until
// the caller gives up, and stopping and destroying the capture do not wait for it.
TEST(PulseAudioCaptureDesktopTest, KeepsOneConnectionFollowsARestartedServerAndNeverWaitsOnAHungOne) {
  test::PrivateSoundServer server;
  ASSERT_TRUE(server.start());
  test::ScopedSoundServer useIt(server.address());
  auto capture = std::make_unique<PulseAudioCapture>();
  std::atomic<int> blocks{0};
  // Records a while; the server's client that did, or nothing when it did not record.
  const auto records = [&]() -> std::optional<QString> {
    blocks = 0;
    const auto started = test::runTask(capture->start({}, 1024, [&](const AudioPCMBuffer&) { ++blocks; }, {}), 20s);
    EXPECT_EQ(started.status, AudioCapturing::StartStatus::Started) << started.errorText.toStdString();
    const bool delivered = test::runUntil([&] { return blocks > 3; }, 10s);
    const QStringList clients = recordingClients(server);
    capture->stop();
    EXPECT_EQ(clients.size(), 1) << clients.join(' ').toStdString();
    if (started.status != AudioCapturing::StartStatus::Started || !delivered || clients.size() != 1) return std::nullopt;
    return clients[0];
  };
  const std::optional<QString> first = records();
  ASSERT_TRUE(first);
  for (int again = 0; again < 2; ++again) EXPECT_EQ(records(), first);
  server.end();
  const auto refused = test::runTask(capture->start({}, 1024, [](const AudioPCMBuffer&) {}, {}), 20s);
  EXPECT_EQ(refused.status, AudioCapturing::StartStatus::Failed);
  capture->stop();
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(records());
  // Restarted while the capture was idle: the next start finds out, and records all the same.
  server.end();
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(records());

  server.pause();
  test::ResumeWatchdog watchdog(server, 15s);
  std::stop_source giveUp;
  QTimer::singleShot(500, [&] { giveUp.request_stop(); });
  const auto unanswered = test::runTask(capture->start({}, 1024, [](const AudioPCMBuffer&) {}, giveUp.get_token()), 20s);
  EXPECT_EQ(unanswered.status, AudioCapturing::StartStatus::NoAnswer);
  capture->stop();
  capture.reset();
  EXPECT_FALSE(watchdog.finish()) << "the capture waited on the stopped server";
}

}  // namespace
}  // namespace kestrin
