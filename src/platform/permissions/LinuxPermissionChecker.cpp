/*
 * Answers the four permission checks. Accessibility is a chain of session-bus calls to the
 * accessibility bus. Screen reading and the test capture are queued on a shared worker thread, and
 * the microphone check asks the sound server afresh through the device list. Each wait is a
 * one-shot channel that is also fed by a clock timer, so the timer's "nothing" or "no" stands in
 * when the answer is late. The checks keep only a shared DisplayReads across their waits, and the
 * destructor nulls its clock, so a check resuming after the checker has gone leaves the clock
 * alone.
 */
#include "platform/permissions/LinuxPermissionChecker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <optional>

#include "platform/audio/PulseAudioInputDeviceEnumerator.h"
#include "platform/permissions/X11ScreenReadWorker.h"
#include "support/OneShot.h"

namespace kestrin {

namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kEnabledProperty = QStringLiteral("IsEnabled");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Sends message on the session bus and awaits the reply. An error reply, a time-out, a missing
// bus or a stop request all give nothing.
Task<std::optional<QDBusMessage>> callSessionBus(QDBusMessage message, std::chrono::milliseconds timeout,
                                                 std::stop_token token) {
  // Without a session bus the call gives nothing at once, before any channel or watcher is made.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return std::nullopt;
  auto channel = makeOneShot<QDBusMessage>();
  OneShotSender<QDBusMessage> sender = channel.first;
  OneShotReceiver<QDBusMessage> receiver = channel.second;
  // The watcher has no parent and deletes itself through deleteLater once it has handed the reply
  // to the captured sender.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, static_cast<int>(timeout.count())));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [sender](QDBusPendingCallWatcher* w) mutable {
    sender.send(w->reply());
    w->deleteLater();
  });
  const std::optional<QDBusMessage> reply = co_await receiver.wait(token);
  // An error reply, including the one Qt makes for a call that timed out, gives nothing, just like
  // a stop request.
  if (!reply || reply->type() != QDBusMessage::ReplyMessage) co_return std::nullopt;
  co_return reply;
}

}  // namespace

// Copies of the time-outs live here so the static checks need nothing from the checker after a
// wait.
struct LinuxPermissionChecker::DisplayReads {
  // Null once the checker is gone; the clock may go with it. Main thread only.
  Clock* clock = nullptr;
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds soundServerTimeout{0};
  X11ScreenReadWorker worker;
};

Task<std::optional<ScreenContentProbeResult>> LinuxPermissionChecker::readDisplay(std::shared_ptr<DisplayReads> reads,
                                                                                 QByteArray display, int width,
                                                                                 int height, std::stop_token token) {
  if (!reads->clock) co_return std::nullopt;
  auto channel = makeOneShot<std::optional<ScreenContentProbeResult>>();
  OneShotSender<std::optional<ScreenContentProbeResult>> sender = channel.first;
  OneShotReceiver<std::optional<ScreenContentProbeResult>> receiver = channel.second;
  // Whichever sends first settles the result: with the default 2000 ms, a worker still busy after
  // two seconds loses to the timer's nothing.
  const Clock::TimerId timer =
      reads->clock->schedule(reads->timeout, [sender]() mutable { sender.send(std::nullopt); });
  reads->worker.read(std::move(display), width, height, sender);
  // The outer optional is empty when the token stopped the wait; the inner one is empty when the
  // timer won.
  const std::optional<std::optional<ScreenContentProbeResult>> outcome = co_await receiver.wait(token);
  // A checker that went meanwhile took its clock along; the timer, if it is still there, finds
  // the result settled and does nothing.
  if (reads->clock) reads->clock->cancel(timer);
  if (!outcome) co_return std::nullopt;
  co_return *outcome;
}

Task<bool> LinuxPermissionChecker::screenReadable(std::shared_ptr<DisplayReads> reads, QByteArray display,
                                                 std::stop_token token) {
  // One pixel at the top left is enough to tell whether the display can be read. A time-out or a
  // stop counts as not readable.
  const std::optional<ScreenContentProbeResult> result =
      co_await readDisplay(std::move(reads), std::move(display), 1, 1, std::move(token));
  co_return result && result->captured;
}

Task<ScreenContentProbeResult> LinuxPermissionChecker::screenContentProbe(std::shared_ptr<DisplayReads> reads,
                                                                         QByteArray display, std::stop_token token) {
  const std::optional<ScreenContentProbeResult> result =
      co_await readDisplay(std::move(reads), std::move(display), 320, 240, std::move(token));
  // A stopped wait also ends here and is reported with the same time-out message.
  if (!result) {
    ScreenContentProbeResult timedOut;
    timedOut.error = QStringLiteral("The X display did not answer in time.");
    co_return timedOut;
  }
  co_return *result;
}

// Default Timeouts: 1000 ms for the bus, 2000 ms for the display and the sound server.
LinuxPermissionChecker::LinuxPermissionChecker(Clock& clock) : LinuxPermissionChecker(clock, Timeouts()) {}

LinuxPermissionChecker::LinuxPermissionChecker(Clock& clock, Timeouts timeouts)
    : timeouts_(timeouts),
      display_(std::make_shared<DisplayReads>()),
      ownMicrophones_(std::make_unique<PulseAudioInputDeviceEnumerator>()),
      microphones_(ownMicrophones_.get()) {
  display_->clock = &clock;
  display_->timeout = timeouts.display;
  display_->soundServerTimeout = timeouts.soundServer;
}

LinuxPermissionChecker::LinuxPermissionChecker(AudioInputDeviceEnumerating& microphones, Clock& clock)
    : timeouts_(), display_(std::make_shared<DisplayReads>()), microphones_(&microphones) {
  display_->clock = &clock;
  display_->timeout = timeouts_.display;
  display_->soundServerTimeout = timeouts_.soundServer;
}

LinuxPermissionChecker::~LinuxPermissionChecker() {
  // The clock is nulled before the worker stops, so that checks woken by the stop do not touch a
  // clock that may already be gone.
  display_->clock = nullptr;
  display_->worker.stop();
}

LinuxPermissionChecker::Diagnostics LinuxPermissionChecker::diagnostics() const {
  return {display_->worker.connectionsOpened(), display_->worker.threadsStarted()};
}

Task<bool> LinuxPermissionChecker::hasAccessibilityPermission(std::stop_token token) {
  // The same time-out applies to each of up to three calls, so the check can take about three
  // seconds at the default.
  const auto timeout = timeouts_.accessibilityBus;
  const std::optional<QDBusMessage> address = co_await callSessionBus(
      QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetAddress")), timeout, token);
  // GetAddress answers with the bus address as its first argument; no reply or an empty address
  // means no accessibility bus.
  if (!address || address->arguments().value(0).toString().isEmpty()) co_return false;

  QDBusMessage get = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("Get"));
  get << kStatusInterface << kEnabledProperty;
  const std::optional<QDBusMessage> enabled = co_await callSessionBus(get, timeout, token);
  if (!enabled) co_return false;
  // The Get reply wraps the value in a D-Bus variant, which is unwrapped before it is read as a
  // bool.
  if (enabled->arguments().value(0).value<QDBusVariant>().variant().toBool()) co_return true;

  // Toolkits publish their trees only while the switch is on; turning it on is what we need.
  QDBusMessage set = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("Set"));
  // Set expects its value wrapped in a D-Bus variant, in the same way Get returns it.
  set << kStatusInterface << kEnabledProperty << QVariant::fromValue(QDBusVariant(true));
  const std::optional<QDBusMessage> switched = co_await callSessionBus(set, timeout, token);
  // Any non-error reply to Set counts as granted; the switch is not read back.
  co_return switched.has_value();
}

Task<bool> LinuxPermissionChecker::hasScreenRecordingPermission(std::stop_token token) {
  // DISPLAY is read on every call; when it is unset, the resulting empty name makes the reader
  // report that no display is set.
  return screenReadable(display_, qgetenv("DISPLAY"), std::move(token));
}

Task<bool> LinuxPermissionChecker::microphoneListed(std::shared_ptr<DisplayReads> reads,
                                                    AudioInputDeviceEnumerating* microphones, std::stop_token token) {
  if (!reads->clock) co_return false;
  auto channel = makeOneShot<bool>();
  OneShotSender<bool> sender = channel.first;
  OneShotReceiver<bool> receiver = channel.second;
  // If the list has not answered within soundServerTimeout, the timer settles the check as no.
  const Clock::TimerId timer = reads->clock->schedule(reads->soundServerTimeout, [sender]() mutable { sender.send(false); });
  microphones->checkInputDevicesNow([sender](bool listed) mutable { sender.send(listed); });
  const std::optional<bool> listed = co_await receiver.wait(token);
  // The list (and the checker with it) may be gone by now; only the clock is asked, while it is there.
  if (reads->clock) reads->clock->cancel(timer);
  // A stopped wait also counts as no microphone.
  co_return listed.value_or(false);
}

Task<bool> LinuxPermissionChecker::hasMicrophonePermission(std::stop_token token) {
  // The list is kept current by its own thread from the server's events; reading it is cheap. An
  // empty one may only be out of date: a server that has just come back is asked again at once.
  if (!microphones_->availableInputDevices().empty()) co_return true;
  const bool listed = co_await microphoneListed(display_, microphones_, std::move(token));
  co_return listed;
}

Task<ScreenContentProbeResult> LinuxPermissionChecker::captureScreenContentProbe(std::stop_token token) {
  // It shares the worker and connection with the Screen Recording check, so both reads run in
  // queue order.
  return screenContentProbe(display_, qgetenv("DISPLAY"), std::move(token));
}

}  // namespace kestrin
