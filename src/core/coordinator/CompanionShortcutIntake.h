#pragma once
// Turns the shortcut monitor's transitions into actions: a command hold starts and stops the
// recorder, and a dictation transition goes to the system dictation controller, made on first use.

#include <QString>
#include <functional>
#include <memory>

#include "support/Spawn.h"
#include "voice/shortcut/ZindoPushToTalkShortcut.h"

namespace kestrin {

class SystemDictationControlling;
class ZindoDictationManaging;

class CompanionShortcutIntake {
 public:
  struct Hooks {
    // A command hold began; not reported while the recorder is busy with another dictation.
    std::function<void()> holdStarted;
    // The command hold was released, also one that never started.
    std::function<void()> holdReleased;
    // The hold's final transcript. The recorder may hand it over after the intake is gone, so
    // this must cope with its receiver gone.
    std::function<void(const QString& transcript)> transcript;
    // Builds the system dictation controller; asked on each dictation transition until it gives
    // one. None, or null: dictation transitions are ignored.
    std::function<std::unique_ptr<SystemDictationControlling>()> makeDictationController;
  };

  // recorder may be null (a hold changes the status only); it outlives this.
  CompanionShortcutIntake(ZindoDictationManaging* recorder, Hooks hooks);
  ~CompanionShortcutIntake();
  CompanionShortcutIntake(const CompanionShortcutIntake&) = delete;
  CompanionShortcutIntake& operator=(const CompanionShortcutIntake&) = delete;

  void handle(ZindoPushToTalkShortcut::TaggedShortcutTransition transition);

 private:
  void handleCommand(ZindoPushToTalkShortcut::ShortcutTransition transition);
  void handleDictation(ZindoPushToTalkShortcut::ShortcutTransition transition);

  ZindoDictationManaging* recorder_;
  Hooks hooks_;
  std::unique_ptr<SystemDictationControlling> dictationController_;
  // The wait for the recorder's start; a release or the next press ends it.
  SpawnHandle pendingStartTask_;
};

}  // namespace kestrin
