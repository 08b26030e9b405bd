#pragma once
// The application's voice path put together for the desktop tests and the dictation benchmark:
// the real XKB shortcut monitor, the recorder on the virtual microphone with pocketsphinx, the
// coordinator, and system dictation as src/app builds it (X11 clipboard, XTest paste, AT-SPI,
// the formatter's own agent), with the pinned Codex CLI offline against the mock model. Keys are
// held through XTest and phrases spoken by flite into the virtual microphone. A test whose point
// is not what the model hears may hand in a recogniser that hears each hold as a given text.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/KestrinSystemDictation.h"
#include "core/CodexOfflineLaunch.h"
#include "core/coordinator/CompanionManager.h"
#include "core/analytics/KestrinAnalyticsEvent.h"
#include "core/stores/KestrinMemoryStore.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "fakes/core/FakeOverlayWindowManager.h"
#include "fakes/core/RecordingAnalytics.h"
#include "fakes/platform/FakePermissionChecker.h"
#include "fakes/platform/FlitePhrase.h"
#include "fakes/voice/FakeAudioFeedback.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/display/X11ActiveWindow.h"
#include "platform/display/X11ModifierMonitor.h"
#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "platform/speech/PulseAudioCapture.h"
#include "platform/system/DefaultsStore.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Sleep.h"
#include "support/Spawn.h"
#include "support/TaskOutcome.h"
#include "ui/overlay/DictationHUD.h"
#include "voice/dictation/DictationTextFormatter.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"
#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"
#include "voice/recorder/ZindoDictationManager.h"

namespace kestrin::test {

using namespace std::chrono_literals;

inline void xdotool(const QStringList& arguments) { QProcess::execute(QStringLiteral("xdotool"), arguments); }

inline bool playIntoMicrophone(const QString& wav) {
  QProcess paplay;
  // A buffer that a player starved on a loaded machine cannot run dry: a gap of silence inside the
  // phrase would end the utterance there.
  paplay.start("paplay", {"--latency-msec=1000", "--device=" + QString::fromUtf8(qgetenv("KESTRIN_MIC_FEED")), wav});
  if (!runUntil([&] { return paplay.state() == QProcess::NotRunning; }, 20s)) return false;
  return paplay.exitCode() == 0;
}

// One accessibility service for the program, started on first use, as the application has one.
inline std::shared_ptr<AtspiAccessibilityService> dictationAccessibility() {
  static auto service = [] {
    auto s = std::make_shared<AtspiAccessibilityService>(
        AtspiAccessibilityService::Options{});
    runTask(s->start({}));
    return s;
  }();
  return service;
}

// A recogniser passed through that tells whether its latest run has taken in all the audio it was
// given: a loaded machine may decode slower than the phrase plays.
class WatchedSpeechRecognizer final : public SpeechRecognizing {
 public:
  explicit WatchedSpeechRecognizer(std::shared_ptr<SpeechRecognizing> inner) : inner_(std::move(inner)) {}

  // Main thread.
  bool caughtUp() const {
    const std::shared_ptr<Counted> run = latest_.lock();
    return !run || run->inner->samplesTakenIn() >= run->appended.load();
  }

  QString supportedLocaleEquivalent(const QString& locale) const override {
    return inner_->supportedLocaleEquivalent(locale);
  }
  QStringList supportedLocales() const override { return inner_->supportedLocales(); }
  QStringList installedLocales() const override { return inner_->installedLocales(); }
  AssetStatus assetStatus(const QString& locale) const override { return inner_->assetStatus(locale); }
  Task<QString> prepare(QString locale) override { return inner_->prepare(std::move(locale)); }
  std::unique_ptr<SpeechRecognitionRun> startRun(Handlers handlers) override {
    auto counted = std::make_shared<Counted>();
    counted->inner = inner_->startRun(std::move(handlers));
    latest_ = counted;
    return std::make_unique<Run>(std::move(counted));
  }

 private:
  struct Counted {
    std::unique_ptr<SpeechRecognitionRun> inner;
    std::atomic<std::uint64_t> appended{0};
  };
  class Run final : public SpeechRecognitionRun {
   public:
    explicit Run(std::shared_ptr<Counted> c) : c_(std::move(c)) {}
    void appendSamples(const std::int16_t* samples, std::size_t count) override {
      c_->appended += count;
      c_->inner->appendSamples(samples, count);
    }
    void finish() override { c_->inner->finish(); }
    void cancel() override { c_->inner->cancel(); }
    bool isFinishing() const override { return c_->inner->isFinishing(); }
    std::uint64_t samplesTakenIn() const override { return c_->inner->samplesTakenIn(); }

   private:
    std::shared_ptr<Counted> c_;
  };

  std::shared_ptr<SpeechRecognizing> inner_;
  std::weak_ptr<Counted> latest_;
};

class DictationDesktopRig {
 public:
  // clipboardReachable false: dictation's clipboard reaches no X server, so it can be neither
  // read nor taken, as when the clipboard cannot be had. recognizer hears what the microphone
  // gives; pocketsphinx unless a test about something other than hearing makes it certain.
  explicit DictationDesktopRig(bool clipboardReachable = true,
                               std::shared_ptr<SpeechRecognizing> recognizer = std::make_shared<PocketsphinxSpeechRecognizer>()) {
    if (clipboardReachable) {
      clipboard = std::make_unique<X11Clipboard>();
    } else {
      const QByteArray display = qgetenv("DISPLAY");
      qputenv("DISPLAY", ":65000");
      clipboard = std::make_unique<X11Clipboard>();
      qputenv("DISPLAY", display);
    }
    repoOk = repo.isValid() && temp.isValid();
    QProcess git;
    git.setWorkingDirectory(repo.path());
    git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
    repoOk = repoOk && git.waitForFinished(10000) && git.exitCode() == 0;
    QFile draft(repo.filePath(QStringLiteral("draft.md")));
    repoOk = repoOk && draft.open(QIODevice::WriteOnly);

    memoryStore = std::make_unique<KestrinMemoryStore>(temp.filePath(QStringLiteral("Kestrin/memory")));
    workspace = std::make_unique<WorkspaceSettingsStore>(defaults);
    workspace->setSelectedWorkspacePath(repo.path());
    permissions.accessibility = permissions.screenRecording = permissions.microphone = true;
    watched = std::make_shared<WatchedSpeechRecognizer>(std::move(recognizer));
    provider = std::make_shared<SpeechAnalyzerTranscriptionProvider>(watched);
    recorder = std::make_unique<ZindoDictationManager>(
        provider, capture, [] { return QString(); },
        [this](std::stop_token token) { return micPermission.hasMicrophonePermission(token); });

    const std::string folder = repo.path().toStdString();
    CompanionManager::Collaborators c;
    c.defaults = &defaults;
    c.workspaceSettingsStore = workspace.get();
    c.memoryStore = memoryStore.get();
    c.recorder = recorder.get();
    c.shortcutMonitor = &shortcuts;
    c.overlayWindowManager = &overlay;
    c.audioFeedback = &feedback;
    c.permissions = &permissions;
    c.analytics = &analytics;
    c.clock = &Clock::system();
    c.historyEnabled = [] { return false; };
    c.historyRecorder = [](const QString&, const QString&) {};
    c.codexAppServerTransportFactory = offlineCodexFactory(folder, launches);
    c.requests.hud = &toast;
    KestrinSystemDictationServices services;
    services.recorder = recorder.get();
    services.accessibility = dictationAccessibility();
    services.clipboard = clipboard.get();
    services.clock = &Clock::system();
    services.defaults = &defaults;
    auto formatterLaunches = formatterLaunches_;
    services.makeFormatterExecutor = [this, folder, formatterLaunches] {
      DictationTextFormatter::DedicatedExecutorOptions o;
      auto launch = offlineCodexFactory(folder, formatterLaunches);
      if (cleanUpHeld_) {
        // Held: the clean-up's agent starts once the test lets it, and its turns never time out.
        o.clock = &cleanUpClock_;
        o.makeTransport = [this, launch](std::stop_token token) { return launchWhenReleased(launch, token); };
      } else {
        o.makeTransport = launch;
      }
      return DictationTextFormatter::makeDedicatedExecutor(std::move(o));
    };
    c.makeSystemDictationController = kestrinSystemDictationFactory(std::move(services));
    QObject::connect(recorder.get(), &ZindoDictationManaging::currentAudioPowerLevelChanged,
                     [this](double level) { peak_ = std::max(peak_, level); });
    manager = std::make_unique<CompanionManager>(std::move(c));
    manager->start();
    shortcuts.start();
  }

  ~DictationDesktopRig() {
    shortcuts.stop();
    if (manager) manager->sharedCodexAppServerExecutor().invalidateSession();
    manager.reset();
    recorder.reset();
    destroyAllSpawned();
  }

  // Called before the first dictation: the clean-up's agent is started only after
  // releaseTheCleanUp(), so whatever the test does after the raw text landed certainly happens
  // before the clean-up answers. Its turns then have no time limit, however slow the machine.
  void holdTheCleanUp() { cleanUpHeld_ = true; }
  void releaseTheCleanUp() { cleanUpReleased_ = true; }
  // The clean-up was asked for and waits for its release.
  bool cleanUpWaiting() const { return cleanUpWaiting_; }

  // Holds the keys through XTest from the moment the recorder listens until it has had the whole
  // phrase (with holdUntilDecoded, until the recogniser has also taken in all of it), then lets go
  // (in reverse order). Returns the instant of the release, or nothing when the recorder never
  // started, the phrase did not play, or the recorder never had it.
  std::optional<std::chrono::steady_clock::time_point> holdAndSay(const QStringList& keys, const QString& wav) {
    for (const QString& k : keys) xdotool({"keydown", k});
    const bool listening = runUntil(
        [&] { return recorder->isRecordingFromKeyboardShortcut() && !recorder->isPreparingToRecord(); }, 20s);
    bool heard = false;
    if (listening) {
      peak_ = 0;
      // Held until the recorder has had the speech (a loud level) and the silence after it (the
      // level fallen again), however far capture lags behind.
      heard = playIntoMicrophone(wav) &&
              runUntil([&] { return peak_ > 0.3 && recorder->currentAudioPowerLevel() < 0.02; }, 30s) &&
              (!holdUntilDecoded || runUntil([&] { return watched->caughtUp(); }, 60s));
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) xdotool({"keyup", *it});
    const auto released = std::chrono::steady_clock::now();
    if (!heard) return std::nullopt;
    return released;
  }
  std::optional<std::chrono::steady_clock::time_point> dictate(const QString& wav) {
    return holdAndSay({"Control_L", "Shift_L"}, wav);
  }

  // The phrase rendered once per rig.
  QString phrase(const QString& name, const QString& text) {
    const auto wav = renderPhrase(temp.path(), name, text, "slt");
    return wav.value_or(QString());
  }

  // Waits until count dictations have ended and the coordinator gave the status back.
  bool waitForDictations(int count, std::chrono::milliseconds limit = 60s) {
    return runUntil([&] { return analytics.dictationsFinished() >= count && manager->runStatus() == KestrinRunStatus::idle(); },
                    limit);
  }

  std::optional<QString> clipboardText() {
    X11Clipboard reader;
    return runTask(reader.plainText({}));
  }
  std::vector<ClipboardItem> clipboardItems() {
    X11Clipboard reader;
    return runTask(reader.items({}));
  }

  // Waits until the window of pid is the active one.
  bool waitForActive(qint64 pid, std::chrono::milliseconds limit = 15s) {
    return runUntil(
        [&] {
          const auto active = windows.activeWindow();
          return active && windows.windowPid(*active) == pid_t(pid);
        },
        limit);
  }
  bool activate(qint64 pid) {
    const std::vector<X11ClientWindow> clients = windows.clientWindows();
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
      if (it->pid && qint64(*it->pid) == pid && it->normalLayer) return windows.bringToFront(it->window);
    return false;
  }

  QTemporaryDir repo;
  QTemporaryDir temp;
  bool repoOk = false;
  MemoryDefaultsStore defaults;
  std::unique_ptr<WorkspaceSettingsStore> workspace;
  std::unique_ptr<KestrinMemoryStore> memoryStore;
  X11ModifierMonitor keyboard;
  GlobalPushToTalkShortcutMonitor shortcuts{keyboard};
  PulseAudioCapture capture;
  LinuxPermissionChecker micPermission;
  std::shared_ptr<WatchedSpeechRecognizer> watched;
  std::shared_ptr<ZindoTranscriptionProvider> provider;
  // A test of what comes after the words were heard sets it: the keys are let go only once the
  // recogniser has decoded what was said (dictation pastes a transcript that comes within 3 s of
  // the release, later ones go to the clipboard), however slowly a loaded machine decodes.
  bool holdUntilDecoded = false;
  std::unique_ptr<ZindoDictationManager> recorder;
  FakeOverlayWindowManager overlay;
  FakeAudioFeedback feedback;
  FakePermissionChecker permissions;
  RecordingAnalytics analytics;
  DictationHUD toast;
  std::unique_ptr<X11Clipboard> clipboard;
  X11ActiveWindow windows;
  std::shared_ptr<CodexOfflineLaunches> launches = std::make_shared<CodexOfflineLaunches>();
  std::shared_ptr<CodexOfflineLaunches> formatterLaunches_ = std::make_shared<CodexOfflineLaunches>();
  std::unique_ptr<CompanionManager> manager;

 private:
  Task<CodexAppServerSessionStore::Transport> launchWhenReleased(CodexAppServerSessionStore::TransportFactory launch,
                                                                 std::stop_token token) {
    cleanUpWaiting_ = true;
    while (!cleanUpReleased_ && !token.stop_requested()) {
      co_await sleepFor(Clock::system(), std::chrono::milliseconds(20), token);
    }
    cleanUpWaiting_ = false;
    auto transport = co_await launch(token);
    co_return transport;
  }

  double peak_ = 0;
  bool cleanUpHeld_ = false;
  bool cleanUpReleased_ = false;
  bool cleanUpWaiting_ = false;
  // Never advanced: the held clean-up's time-out never fires.
  ManualClock cleanUpClock_;
};

}  // namespace kestrin::test
