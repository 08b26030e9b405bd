#pragma once
// The recorder as the application builds it on the desktop: PulseAudio capture, the permission
// check and the pocketsphinx provider; a hold is pressed and released by hand, and what it submits
// is kept.

#include <QObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <QTemporaryDir>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "platform/speech/PulseAudioCapture.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"
#include "voice/recorder/ZindoDictationManager.h"

namespace kestrin::test {

class RecorderDesktopRig {
 public:
  // clock times the recorder's and the provider's fallbacks and limits; it outlives the rig.
  explicit RecorderDesktopRig(Clock& clock = Clock::system())
      : provider(std::make_shared<SpeechAnalyzerTranscriptionProvider>(std::make_shared<PocketsphinxSpeechRecognizer>(),
                                                                       clock)) {
    recorder = std::make_unique<ZindoDictationManager>(
        provider, *capture, [] { return QString(); },
        [this](std::stop_token token) { return permissions.hasMicrophonePermission(token); }, clock);
    QObject::connect(recorder.get(), &ZindoDictationManaging::currentAudioPowerLevelChanged,
                     [this](double level) { peak = std::max(peak, level); });
  }
  ~RecorderDesktopRig() {
    recorder.reset();
    destroyAllSpawned();
  }
  RecorderDesktopRig(const RecorderDesktopRig&) = delete;
  RecorderDesktopRig& operator=(const RecorderDesktopRig&) = delete;

  void press() {
    peak = 0;
    held = std::stop_source{};
    spawn(recorder->startPushToTalkFromKeyboardShortcut(
        {}, [](const QString&) {}, [this](const QString& t) { submitted.push_back(t); }, held.get_token()));
  }
  void release() {
    held.request_stop();
    recorder->stopPushToTalkFromKeyboardShortcut();
  }

  // Waits until the recorder has had the speech (a loud level) and the silence after it (the level
  // fallen again): what was played has been captured, however far capture lags behind.
  bool waitUntilTheSpeechWasCaptured() {
    return runUntil([&] { return peak > 0.3 && recorder->currentAudioPowerLevel() < 0.02; }, std::chrono::seconds(20));
  }

  std::unique_ptr<PulseAudioCapture> capture = std::make_unique<PulseAudioCapture>();
  LinuxPermissionChecker permissions;
  std::shared_ptr<ZindoTranscriptionProvider> provider;
  std::unique_ptr<ZindoDictationManager> recorder;
  std::stop_source held;
  std::vector<QString> submitted;
  // The loudest level the recorder reported.
  double peak = 0;
  QTemporaryDir dir;
};

}  // namespace kestrin::test
