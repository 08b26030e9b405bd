#include "app/KestrinApplicationServices.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/KestrinDesktopServices.h"
#include "core/requests/CompanionStandardAgentTools.h"
#include "core/analytics/KestrinAnalytics.h"
#include "core/stores/KestrinMemoryStore.h"
#include "core/coordinator/SpeechOutputClient.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "app/KestrinSystemDictation.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/speech/FliteProcessSynthesizer.h"
#include "platform/clipboard/X11Clipboard.h"
#include "ui/overlay/DictationHUD.h"
#include "platform/audio/CanberraSoundEventPlayer.h"
#include "platform/audio/PulseAudioInputDeviceEnumerator.h"
#include "platform/display/X11ModifierMonitor.h"
#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "platform/speech/PulseAudioCapture.h"
#include "platform/speech/QtSpeechSynthesizer.h"
#include "platform/speech/TextcatLanguageRecognizer.h"
#include "platform/system/IniDefaultsStore.h"
#include "ui/overlay/KestrinListeningOverlay.h"
#include "voice/dictation/AXDictationSelectionEditor.h"
#include "voice/recorder/AudioInputDeviceStore.h"
#include "voice/dictation/DictationFrontmostApp.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"
#include "voice/cues/SoundThemeCuePlayer.h"
#include "voice/dictation/SystemDictationControlling.h"
#include "voice/cues/ZindoAudioFeedback.h"
#include "voice/recorder/ZindoDictationManager.h"
#include "voice/recorder/ZindoTranscriptionProviderFactory.h"

namespace kestrin {

namespace {

std::unique_ptr<SpeechSynthesizing> makeSynthesizer() {
  if (QtSpeechSynthesizer::availableEngineNames().contains(QStringLiteral("speechd")))
    return std::make_unique<QtSpeechSynthesizer>(QStringLiteral("speechd"));
  if (FliteProcessSynthesizer::available()) return std::make_unique<FliteProcessSynthesizer>();
  return std::make_unique<QtSpeechSynthesizer>();
}

// Owns every real service for the life of the delegate; members are built in this order and
// torn down in reverse, so each outlives what uses it.
struct ApplicationServices {
  IniDefaultsStore defaults;
  WorkspaceSettingsStore workspace{defaults};
  KestrinMemoryStore memory;
  // The microphones the sound server offers: the permission check, the settings and the recorder
  // all read this one list.
  PulseAudioInputDeviceEnumerator inputDevices;
  LinuxPermissionChecker permissions{inputDevices};
  KestrinAnalytics analytics{defaults};

  // speech-dispatcher through Qt where it is offered; otherwise the flite program in a child
  // process (Qt 6.4's flite plug-in can crash the application when it replaces its audio output).
  std::unique_ptr<SpeechSynthesizing> synthesizer = makeSynthesizer();
  TextcatLanguageRecognizer languages;
  SpeechOutputClient speech{*synthesizer, languages};
  CanberraSoundEventPlayer soundEvents;
  SoundThemeCuePlayer cues{soundEvents};
  ZindoAudioFeedback feedback{speech, cues, ZindoAudioFeedback::readBackFullResponsesSetting(defaults)};

  AudioInputDeviceStore microphones{inputDevices, defaults};
  PulseAudioCapture capture;
  std::unique_ptr<ZindoDictationManager> recorder;
  X11ModifierMonitor keyboard;
  GlobalPushToTalkShortcutMonitor shortcutMonitor{keyboard};

  // The listening capsule beside the pointer, and the toast near the bottom of the main screen.
  std::unique_ptr<KestrinListeningOverlay> overlay = KestrinListeningOverlay::createForX11();
  DictationHUD toast;
  // The clipboard dictation pastes through.
  X11Clipboard clipboard;

  std::shared_ptr<AtspiAccessibilityService> accessibility;
  // What a question about "this" reads: the application in front (never Kestrin itself) and the
  // text selected in its focused field.
  DictationFrontmostApp frontmost;
  std::unique_ptr<AXDictationSelectionEditor> askSelectionEditor;
  KestrinDesktopServices desktop;
  SpawnHandle accessibilityStart;
  // The coordinator once it is made: the desktop tools ask it whether Accessibility is granted.
  CompanionManager* coordinator = nullptr;

  ~ApplicationServices() { accessibilityStart.cancel(); }
};

Task<void> startAccessibility(std::shared_ptr<AtspiAccessibilityService> service, std::stop_token token) {
  co_await service->start(std::move(token));
}

Task<bool> microphonePermission(LinuxPermissionChecker* checker, std::stop_token token) {
  const bool granted = co_await checker->hasMicrophonePermission(std::move(token));
  co_return granted;
}

}  // namespace

CompanionAppDelegate::Services makeKestrinApplicationServices() {
  auto owner = std::make_shared<ApplicationServices>();
  ApplicationServices* s = owner.get();

  s->recorder = std::make_unique<ZindoDictationManager>(
      ZindoTranscriptionProviderFactory::makeDefaultProvider(std::make_shared<PocketsphinxSpeechRecognizer>()),
      s->capture, ZindoDictationManager::inputDeviceOf(s->microphones),
      [s](std::stop_token token) { return microphonePermission(&s->permissions, std::move(token)); });

  s->accessibility = std::make_shared<AtspiAccessibilityService>(
      AtspiAccessibilityService::Options{});
  s->askSelectionEditor = std::make_unique<AXDictationSelectionEditor>(s->accessibility, Clock::system());
  s->desktop = makeKestrinDesktopServices(
      s->accessibility, [s] { return s->coordinator && s->coordinator->hasAccessibilityPermission(); },
      &s->clipboard);

  CompanionAppDelegate::Services services;
  services.defaults = &s->defaults;
  CompanionManager::Collaborators& c = services.collaborators;
  c.defaults = &s->defaults;
  c.workspaceSettingsStore = &s->workspace;
  c.memoryStore = &s->memory;
  c.recorder = s->recorder.get();
  c.shortcutMonitor = &s->shortcutMonitor;
  c.audioFeedback = &s->feedback;
  c.overlayWindowManager = s->overlay.get();
  c.speechOutput = &s->speech;
  c.permissions = &s->permissions;
  c.analytics = &s->analytics;
  c.agentTools = standardCompanionAgentTools(&s->memory, s->desktop.tools);
  c.requests.screenCapture = s->desktop.capture.get();
  c.requests.selectionEditor = s->askSelectionEditor.get();
  c.requests.frontmostApplication = [s]() -> std::optional<FrontmostApplication> {
    const std::optional<DictationFrontmostApp::Frontmost> front = s->frontmost.read();
    if (!front) return std::nullopt;
    return FrontmostApplication{front->processID, front->context.localizedName};
  };
  c.revealFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  c.requests.hud = &s->toast;
  // Made on the first Control+Shift hold, once the accessibility service has started.
  c.makeSystemDictationController = kestrinSystemDictationFactory(KestrinSystemDictationServices{
      .recorder = s->recorder.get(), .accessibility = s->accessibility, .clipboard = &s->clipboard,
      .clock = nullptr, .defaults = &s->defaults, .makeFormatterExecutor = {}});
  services.startAtLaunch = [s] {
    std::stop_source source;
    s->accessibilityStart = spawn(startAccessibility(s->accessibility, source.get_token()), source);
  };
  services.attachCoordinator = [s](CompanionManager& manager) { s->coordinator = &manager; };
  services.microphones = &s->microphones;
  services.owner = std::move(owner);
  return services;
}

}  // namespace kestrin
