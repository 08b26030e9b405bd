#pragma once
// System-wide dictation. While Control+Shift is held it records; the final transcript then goes
// into the application that was in front at the press: pasted raw at once and swapped for the
// cleaned-up text where the raw text verifiably still stands (the default), cleaned up first and
// then pasted (when raw-first is switched off), or, with text selected at the press, taken as an
// instruction that rewrites the selection. A paste that cannot be made leaves the text on the
// clipboard and says so in the toast; when the clipboard cannot be taken either, the toast says
// that instead.
//
// One dictation at a time. Each accepted press starts a run that keeps its own copy of its target
// (process, application, selection, whether the field is a password field), so nothing a later
// press captures can redirect it. A release only counts for the press that was accepted. A
// transcript that arrives after its run gave up goes to the clipboard with the toast, never into
// whatever application is in front by then. Dictation into a password field is pasted as spoken
// and never sent to the agent.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "support/ClockHandle.h"
#include "support/Lifetime.h"
#include "support/Spawn.h"
#include "support/Task.h"
#include "voice/dictation/DictationAppContext.h"
#include "voice/dictation/DictationInsertionOutcome.h"
#include "voice/dictation/DictationSelectionSnapshot.h"
#include "voice/dictation/SystemDictationAnalyticsEvent.h"
#include "voice/dictation/SystemDictationControlling.h"

namespace kestrin {

class DictationSelectionEditing;
class DictationTextFormatting;
class DictationTextInserting;
class DictationTextReplacing;
class SystemDictationListening;

class SystemDictationController final : public SystemDictationControlling {
 public:
  struct Closures {
    // Replaces the raw text on the clipboard by the cleaned text, only while the raw text is there;
    // true when it did. Awaited: reading another program's clipboard takes a round trip.
    std::function<Task<bool>(QString rawText, QString cleanedText, std::stop_token token)> swapClipboard;
    // Puts the text on the clipboard; true once it is there, false when the clipboard could not
    // be taken.
    std::function<Task<bool>(QString text)> copyToClipboard;
    // Read at every use.
    std::function<bool()> rawInsertFirstEnabled;
    std::function<bool()> editModeEnabled;
    // Shows the toast with this text for 1.5 s.
    std::function<void(const QString&)> presentHUD;
    std::function<void(const SystemDictationAnalyticsEvent&)> trackAnalytics;
    std::function<void()> showOverlay;
    std::function<void()> hideOverlay;
    std::function<void()> markSessionFinished;
    std::function<std::optional<qint64>()> frontmostProcessID;
    std::function<std::optional<DictationAppContext>()> frontmostAppContext;
    std::function<bool()> canStartSession;
  };

  // The collaborators outlive the controller. clock gives now() and the waits.
  SystemDictationController(SystemDictationListening& listener, DictationTextFormatting& formatter,
                            DictationTextInserting& inserter, DictationTextReplacing& replacer,
                            DictationSelectionEditing& selectionEditor, Closures closures, Clock& clock);
  ~SystemDictationController() override;
  SystemDictationController(const SystemDictationController&) = delete;
  SystemDictationController& operator=(const SystemDictationController&) = delete;

  void handlePressed() override;
  void handleReleased() override;

  // Busy from an accepted press until its run has finished.
  bool isPipelineBusy() const { return static_cast<bool>(run_); }

  // How long a released hold may take to deliver its transcript before the run gives up.
  static constexpr Clock::Duration finalTranscriptWait{3000};

 private:
  struct Run;

  static Task<void> startListening(QPointer<QObject> alive, SystemDictationController* self,
                                   std::shared_ptr<Run> run, std::stop_token token);
  static Task<void> readTarget(QPointer<QObject> alive, SystemDictationController* self, std::shared_ptr<Run> run,
                               bool editMode, std::stop_token token);
  static Task<void> awaitFinalTranscript(QPointer<QObject> alive, SystemDictationController* self,
                                         std::shared_ptr<Run> run, std::stop_token token);
  static Task<void> handleFinalTranscript(QPointer<QObject> alive, SystemDictationController* self,
                                          std::shared_ptr<Run> run, QString transcript, std::stop_token token);
  static Task<void> runRawFirst(QPointer<QObject> alive, SystemDictationController* self, std::shared_ptr<Run> run,
                                QString transcript, Clock::TimePoint totalStart, std::stop_token token);
  static Task<void> runFormatThenInsert(QPointer<QObject> alive, SystemDictationController* self,
                                        std::shared_ptr<Run> run, QString transcript, Clock::TimePoint totalStart,
                                        std::stop_token token);
  static Task<void> runEditFlow(QPointer<QObject> alive, SystemDictationController* self, std::shared_ptr<Run> run,
                                QString instruction, DictationSelectionSnapshot selection, Clock::TimePoint totalStart,
                                std::stop_token token);
  static Task<void> runPasswordInsert(QPointer<QObject> alive, SystemDictationController* self,
                                      std::shared_ptr<Run> run, QString transcript, Clock::TimePoint totalStart,
                                      std::stop_token token);

  static Task<void> copyLateTranscript(QPointer<QObject> alive, SystemDictationController* self, QString text);

  void transcriptArrived(std::shared_ptr<Run> run, const QString& transcript);
  // The toast for text that was not pasted: where it is now.
  void presentNotPasted(DictationInsertionOutcome outcome);
  void holdEnded(const std::shared_ptr<Run>& run);
  void finishPipeline(const std::shared_ptr<Run>& run);
  QString appCategoryWord(const Run& run) const;
  Clock::TimePoint now() const;
  static qint64 milliseconds(Clock::TimePoint from, Clock::TimePoint to);

  SystemDictationListening& listener_;
  DictationTextFormatting& formatter_;
  DictationTextInserting& inserter_;
  DictationTextReplacing& replacer_;
  DictationSelectionEditing& selectionEditor_;
  Closures c_;
  ClockHandle clock_;

  std::shared_ptr<Run> run_;  // the run of the accepted press, until it finishes
  bool pressAccepted_ = false;  // the held press is the accepted one: its release counts
  quint64 nextRunId_ = 0;
  SpawnHandle pendingStartTask_;
  SpawnHandle awaitingFinalTranscriptTask_;
  Lifetime alive_;
};

}  // namespace kestrin
