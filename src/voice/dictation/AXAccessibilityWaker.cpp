/*
 * Looks up an application's focused accessible element, waking the application's accessibility
 * once when the first lookup fails in a way that waking may cure. focusedElement normalises each
 * lookup so that a result holds an element exactly when its status is success. The two waking
 * variants then do lookup, wake, an optional wait and a second lookup, and return the second
 * result whatever it is.
 */
#include "voice/dictation/AXAccessibilityWaker.h"

#include "support/KestrinLogging.h"
#include "support/Sleep.h"

namespace kestrin {

Task<DesktopFocusedField> AXAccessibilityWaker::focusedElement(std::shared_ptr<DesktopTextFields> fields,
                                                               qint64 processID, std::stop_token token) {
  std::optional<qint64> pid = processID;
  DesktopFocusedField field = co_await fields->focusedField(std::move(pid), std::move(token));
  // A success without an element counts as noValue, which isWakeable treats as worth a wake; an
  // element beside any failure is dropped.
  if (field.status == ax_error::success && !field.element) field.status = ax_error::noValue;
  if (field.status != ax_error::success) field.element.reset();
  co_return field;
}

Task<int> AXAccessibilityWaker::wake(std::shared_ptr<DesktopTextFields> fields, qint64 processID,
                                     std::stop_token token) {
  const int status = co_await fields->wakeApplication(processID, std::move(token));
  qCDebug(kestrinVoiceLog).noquote()
      << QStringLiteral("axWake: set AXManualAccessibility pid=%1 status=%2").arg(processID).arg(status);
  co_return status;
}

bool AXAccessibilityWaker::isWakeable(int status) {
  return status == ax_error::noValue || status == ax_error::cannotComplete;
}

Task<DesktopFocusedField> AXAccessibilityWaker::focusedElementWakingImmediately(
    std::shared_ptr<DesktopTextFields> fields, qint64 processID, std::stop_token token) {
  DesktopFocusedField first = co_await focusedElement(fields, processID, token);
  // Returns untouched when an element was found or the failure is not one a wake can help.
  if (first.element || !isWakeable(first.status)) co_return first;
  // The wake's own status is only logged; the retry runs even if the wake failed.
  [[maybe_unused]] const int wakeStatus = co_await wake(fields, processID, token);
  DesktopFocusedField second = co_await focusedElement(fields, processID, token);
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("axWake: immediate retry status=%1").arg(second.status);
  co_return second;
}

Task<DesktopFocusedField> AXAccessibilityWaker::focusedElementWakingIfNeeded(std::shared_ptr<DesktopTextFields> fields,
                                                                             ClockHandle clock, qint64 processID,
                                                                             std::stop_token token) {
  DesktopFocusedField first = co_await focusedElement(fields, processID, token);
  if (first.element || !isWakeable(first.status)) co_return first;
  [[maybe_unused]] const int wakeStatus = co_await wake(fields, processID, token);
  // A cut-short wait goes straight on to the second lookup.
  co_await sleepFor(clock, kWakeWait, token);
  DesktopFocusedField second = co_await focusedElement(fields, processID, token);
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("axWake: waited retry status=%1").arg(second.status);
  co_return second;
}

}  // namespace kestrin
