#pragma once
// Every key the application keeps in the defaults store, each spelt once, with its type and
// default. Stored files hold these names: a renamed key loses what users have set.

#include "platform/system/DefaultsKey.h"

namespace kestrin {

struct SettingsKeys {
  // The onboarding has been finished; the launch shows it until then.
  static constexpr DefaultsKey<bool> onboardingCompleted{"hasCompletedKestrinOnboarding", false};
  // Conversations are kept on disk between runs.
  static constexpr DefaultsKey<bool> persistentHistoryEnabled{"KestrinPersistentHistoryEnabled", false};
  // Answers are read aloud in full rather than in short.
  static constexpr DefaultsKey<bool> readBackFullResponses{"KestrinReadBackFullResponses", false};
  // Turns off the silent acceptance of an approval repeated within a turn.
  static constexpr DefaultsKey<bool> approvalMemoryDisabled{"KestrinApprovalMemoryDisabled", false};
  // The computer-use plug-in is not handed to the agent.
  static constexpr DefaultsKey<bool> computerUseDisabled{"KestrinComputerUseDisabled", false};
  // Switch dictation's raw-first insertion and its edit mode off; read at every dictation, and
  // no control writes them.
  static constexpr DefaultsKey<bool> dictationRawInsertFirstDisabled{"KestrinDictationRawInsertFirstDisabled", false};
  static constexpr DefaultsKey<bool> dictationEditModeDisabled{"KestrinEditModeDisabled", false};
  // The user's test capture succeeded once; it stays granted.
  static constexpr DefaultsKey<bool> screenContentPermission{"hasScreenContentPermission", false};
  // Screen recording was found granted once.
  static constexpr DefaultsKey<bool> screenRecordingConfirmed{
      "com.sorvaquintelo.hasPreviouslyConfirmedScreenRecordingPermission", false};

  // The microphone chosen by its device id; none: the system's default input.
  static constexpr DefaultsKey<QStringView> selectedAudioInputDevice{"selectedAudioInputDeviceUID"};
  // The workspace folder the agent works in.
  static constexpr DefaultsKey<QStringView> selectedWorkspacePath{"selectedWorkspacePath"};
  // The agent's executable; empty: the locator looks for it.
  static constexpr DefaultsKey<QStringView> codexExecutablePath{"codexExecutablePath"};
  // Where analytics events go; without both nothing is sent.
  static constexpr DefaultsKey<QStringView> analyticsProjectToken{"KestrinAnalyticsProjectToken"};
  static constexpr DefaultsKey<QStringView> analyticsIngestionURL{"KestrinAnalyticsIngestionURL"};
  // The release server the update check asks; empty: the fetcher's default.
  static constexpr DefaultsKey<QStringView> updateAPIBaseURL{"KestrinUpdateAPIBaseURL"};

  // Registered at launch, never stored; nothing on Linux reads it.
  static constexpr DefaultsKey<int> initialToolTipDelay{"NSInitialToolTipDelay", 0};
};

}  // namespace kestrin
