/*
 * Tests change the three recording flags through setFlags and the level through setLevel, and each
 * raises its signal. microphoneButton is set directly and raises none. Each start keeps only its
 * submit handler and overwrites the one kept from any earlier start. Stops and cancels are only
 * counted, with the last preserve choice kept.
 */
#pragma once
// A recorder that records nothing: tests set its flags and level, read how it was called, and
// hand over a final transcript through the submit callback of the latest start.

#include <stop_token>

#include "voice/recorder/ZindoDictationManaging.h"

namespace kestrin::test {

class FakeDictationManager final : public ZindoDictationManaging {
 public:
  bool recording = false;
  bool finalizing = false;
  bool preparing = false;
  bool microphoneButton = false;
  double level = 0;

  int startCalls = 0;
  int stopCalls = 0;
  int cancelCalls = 0;
  bool lastPreserveDraftText = false;
  DraftTextHandler submit;

  bool isRecordingFromKeyboardShortcut() const override { return recording; }
  bool isFinalizingTranscript() const override { return finalizing; }
  bool isPreparingToRecord() const override { return preparing; }
  // Dictation counts as in progress when any of the four flags is set, including microphoneButton.
  bool isDictationInProgress() const override { return recording || finalizing || preparing || microphoneButton; }
  double currentAudioPowerLevel() const override { return level; }

  Task<void> startPushToTalkFromKeyboardShortcut(QString, DraftTextHandler, DraftTextHandler submitDraftText,
                                                 std::stop_token) override {
    ++startCalls;
    // The first two arguments and the stop token are ignored, and the coroutine finishes at once.
    submit = std::move(submitDraftText);
    co_return;
  }
  void stopPushToTalkFromKeyboardShortcut() override { ++stopCalls; }
  void cancelCurrentDictation(bool preserveDraftText) override {
    ++cancelCalls;
    lastPreserveDraftText = preserveDraftText;
  }

  void setFlags(bool isRecording, bool isFinalizing, bool isPreparing) {
    recording = isRecording;
    finalizing = isFinalizing;
    preparing = isPreparing;
    // One signal after all three flags are set, so a listener never sees a partly updated set.
    emit recordingFlagsChanged();
  }
  void setLevel(double value) {
    level = value;
    // The new level is passed in the signal as well as stored, so listeners can use either.
    emit currentAudioPowerLevelChanged(value);
  }
};

}  // namespace kestrin::test
