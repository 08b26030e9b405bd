/*
 * Tracks four permission flags. Three of them are read from the checker, on a poll loop and on
 * demand. The fourth, Screen Content, turns true only through a successful test capture or a
 * stored setting. start spawns poll, which reads once, prints a start line, then sleeps and reads
 * again until its token stops; refresh spawns a single read. readInFlight_ is the shared mark that
 * keeps poll and refresh from running two reads at once, and isRequestingScreenContent_ does the
 * same for the probe. stop cancels all three tasks and clears both marks, because a cancelled
 * coroutine returns before resetting its own.
 */
#include "core/coordinator/CompanionPermissionMonitor.h"

#include "platform/system/DefaultsStore.h"
#include "support/ConsoleLine.h"
#include "support/Sleep.h"
#include "support/Text.h"
#include "platform/permissions/PermissionChecking.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

CompanionPermissionMonitor::CompanionPermissionMonitor(PermissionChecking* checker, DefaultsStore* defaults,
                                                       Clock& clock, Options options, Hooks hooks)
    : checker_(checker), defaults_(defaults), clock_(clock), options_(options), hooks_(std::move(hooks)) {}

CompanionPermissionMonitor::~CompanionPermissionMonitor() {
  // Only cancels the three tasks; unlike stop, it neither resets the handles nor clears the marks,
  // as the monitor is going away.
  for (const SpawnHandle* handle : {&pollTask_, &refreshTask_, &screenContentTask_}) handle->cancel();
}

bool CompanionPermissionMonitor::allGranted() const {
  // All four flags must be true, including Screen Content, which the poll never reads back.
  return flags_.accessibility && flags_.screenRecording && flags_.microphone && flags_.screenContent;
}

QStringList CompanionPermissionMonitor::missingNames() const {
  QStringList names;
  // Names come in a fixed order, Microphone first, which is not the order of the Flags fields.
  if (!flags_.microphone) names << QStringLiteral("Microphone");
  if (!flags_.accessibility) names << QStringLiteral("Accessibility");
  if (!flags_.screenRecording) names << QStringLiteral("Screen Recording");
  if (!flags_.screenContent) names << QStringLiteral("Screen Content");
  return names;
}

void CompanionPermissionMonitor::start() {
  // A valid poll handle means start already ran; stop resets the handle, so start works again
  // afterwards.
  if (pollTask_.valid()) return;
  std::stop_source source;
  // The token goes to poll and the source itself to spawn, so the task and its handle share one
  // stop signal.
  pollTask_ = spawn(poll(source.get_token()), source);
}

void CompanionPermissionMonitor::stop() {
  for (SpawnHandle* handle : {&pollTask_, &refreshTask_, &screenContentTask_}) {
    handle->cancel();
    *handle = {};
  }
  // A cancelled read never clears its own mark.
  readInFlight_ = false;
  // A cancelled probe also returns before clearing its mark, so without this requestScreenContent
  // would refuse every later call.
  isRequestingScreenContent_ = false;
}

void CompanionPermissionMonitor::printLine(const char* prefix) const {
  ConsoleLine::print(std::string(prefix) + flag(flags_.accessibility) + ", screen: " + flag(flags_.screenRecording) +
                     ", mic: " + flag(flags_.microphone) + ", screenContent: " + flag(flags_.screenContent));
}

// The first read comes before any sleep, so the start line shows freshly read flags rather than
// the all-false defaults.
Task<void> CompanionPermissionMonitor::poll(std::stop_token token) {
  co_await read(token);
  // Stopped during the first read: no start line is printed.
  if (token.stop_requested()) co_return;
  printLine("🔑 Kestrin start - accessibility: ");
  while (!token.stop_requested()) {
    // Each tick waits options_.pollInterval (1500 ms by default), so a change the user makes shows
    // up about one interval plus one read later.
    const WaitStatus slept = co_await sleepFor(clock_, options_.pollInterval, token);
    if (slept == WaitStatus::Cancelled || token.stop_requested()) co_return;
    // A refresh asked for by hand may still be reading; the next tick catches up.
    if (readInFlight_) continue;
    co_await read(token);
  }
}

void CompanionPermissionMonitor::refresh() {
  // A read already under way is left to finish; its result also serves this request.
  if (readInFlight_) return;
  std::stop_source source;
  refreshTask_ = spawn(read(source.get_token()), source);
}

Task<void> CompanionPermissionMonitor::read(std::stop_token token) {
  // With no checker nothing is read at all, not even the stored Screen Content setting.
  if (!checker_ || readInFlight_) co_return;
  readInFlight_ = true;
  // Snapshot of the flags, compared at the end to decide the console line and the changed hook.
  const Flags before = flags_;

  const bool accessibility = co_await checker_->hasAccessibilityPermission(token);
  // Every await is followed by a stop check, so a late answer after cancellation writes no flag;
  // the read then leaves readInFlight_ set, and stop clears it.
  if (token.stop_requested()) co_return;
  flags_.accessibility = accessibility;
  // Fires on every completed accessibility read, before screen recording and microphone are asked.
  if (hooks_.accessibilityRead) hooks_.accessibilityRead(accessibility);

  const bool screen = co_await checker_->hasScreenRecordingPermission(token);
  if (token.stop_requested()) co_return;
  flags_.screenRecording = screen;
  // Only a granted read writes the confirmation; a later denial never clears it, and an already
  // stored true is not written again.
  if (screen && defaults_) {
    if (!defaults_->read(SettingsKeys::screenRecordingConfirmed))
      defaults_->write(SettingsKeys::screenRecordingConfirmed, true);
  }

  const bool microphone = co_await checker_->hasMicrophonePermission(token);
  if (token.stop_requested()) co_return;
  flags_.microphone = microphone;

  // Screen Content is never read back: once the user's capture granted it, it stays granted.
  const bool printed = before.accessibility != flags_.accessibility ||
                       before.screenRecording != flags_.screenRecording || before.microphone != flags_.microphone;
  // Once the flag is true the store is not read again; nothing here ever sets it back to false.
  if (!flags_.screenContent && defaults_) {
    flags_.screenContent = defaults_->read(SettingsKeys::screenContentPermission);
  }
  // Cleared before the hooks run, so a changed hook that calls refresh can start a new read.
  readInFlight_ = false;
  if (printed) printLine("🔑 Permissions - accessibility: ");
  // Flags compares all four fields through its defaulted operator==.
  if (before != flags_ && hooks_.changed) hooks_.changed();
}

void CompanionPermissionMonitor::requestScreenContent() {
  // Without a checker no probe is started and the flag stays as it is.
  if (isRequestingScreenContent_ || !checker_) return;
  isRequestingScreenContent_ = true;
  std::stop_source source;
  screenContentTask_ = spawn(screenContentProbe(source.get_token()), source);
}

Task<void> CompanionPermissionMonitor::screenContentProbe(std::stop_token token) {
  const ScreenContentProbeResult result = co_await checker_->captureScreenContentProbe(token);
  if (token.stop_requested()) co_return;
  // Cleared only once an answer arrived uncancelled; stop handles the cancelled case.
  isRequestingScreenContent_ = false;
  // No screen to capture is not a failed request: there is simply nothing to ask about yet.
  if (!result.captured && result.noDisplay) co_return;
  if (!result.captured) {
    ConsoleLine::print("⚠️ Screen content permission request failed: " + text::toStd(result.error));
    co_return;
  }
  // A capture counts only with at least one pixel each way; for example, 0 by 1080 prints
  // didCapture false and grants nothing.
  const bool didCapture = result.width >= 1 && result.height > 0;
  ConsoleLine::print("🔑 Screen content capture result - width: " + std::to_string(result.width) +
                     ", height: " + std::to_string(result.height) + ", didCapture: " + flag(didCapture));
  if (!didCapture) co_return;
  // The stored true is picked up by read on later runs, so the grant survives a restart.
  flags_.screenContent = true;
  if (defaults_) defaults_->write(SettingsKeys::screenContentPermission, true);
  if (hooks_.changed) hooks_.changed();
}

}  // namespace kestrin
