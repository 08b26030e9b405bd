#pragma once
// The push-to-talk recorder as the coordinator sees it: its busy flags and input level, published
// with change signals, and the start, stop and cancel of a keyboard-shortcut recording.

#include <QObject>
#include <QString>
#include <functional>
#include <stop_token>

#include "support/Task.h"

namespace kestrin {

class ZindoDictationManaging : public QObject {
  Q_OBJECT

 public:
  using DraftTextHandler = std::function<void(const QString&)>;

  using QObject::QObject;
  ~ZindoDictationManaging() override = default;

  virtual bool isRecordingFromKeyboardShortcut() const = 0;
  virtual bool isFinalizingTranscript() const = 0;
  virtual bool isPreparingToRecord() const = 0;
  // Preparing a start, recording from either source, or finalising the transcript.
  virtual bool isDictationInProgress() const = 0;
  // 0...1
  virtual double currentAudioPowerLevel() const = 0;

  // Starts a keyboard-shortcut recording. With an empty currentDraftText the hold's final
  // transcript goes to submitDraftText once, after the hold was stopped; a hold in which nothing
  // was recognised submits nothing. A stop request ends the wait for the start, not the recording:
  // stopPushToTalkFromKeyboardShortcut() withdraws that.
  virtual Task<void> startPushToTalkFromKeyboardShortcut(QString currentDraftText, DraftTextHandler updateDraftText,
                                                         DraftTextHandler submitDraftText, std::stop_token token) = 0;
  // Withdraws a start still being prepared, then finalises a keyboard-shortcut session.
  virtual void stopPushToTalkFromKeyboardShortcut() = 0;
  // Ends whatever is in progress without submitting a transcript.
  virtual void cancelCurrentDictation(bool preserveDraftText) = 0;

 signals:
  // Any of the recording, finalizing or preparing flags changed.
  void recordingFlagsChanged();
  void currentAudioPowerLevelChanged(double level);
};

}  // namespace kestrin
