#include "platform/permissions/LinuxPermissionChecker.h"

#include <QAudioDevice>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMediaDevices>
#include <functional>
#include <thread>

#include "platform/permissions/X11ScreenReader.h"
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
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return std::nullopt;
  auto channel = makeOneShot<QDBusMessage>();
  OneShotSender<QDBusMessage> sender = channel.first;
  OneShotReceiver<QDBusMessage> receiver = channel.second;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, static_cast<int>(timeout.count())));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [sender](QDBusPendingCallWatcher* w) mutable {
    sender.send(w->reply());
    w->deleteLater();
  });
  const std::optional<QDBusMessage> reply = co_await receiver.wait(token);
  if (!reply || reply->type() != QDBusMessage::ReplyMessage) co_return std::nullopt;
  co_return reply;
}

// Runs work on a thread of its own and awaits its value; nothing when it outlasts timeout. A
// worker that is still stuck is left to finish on its own; its late value is dropped.
template <class T>
Task<std::optional<T>> onWorkerThread(std::function<T()> work, Clock& clock, std::chrono::milliseconds timeout,
                                      std::stop_token token) {
  auto channel = makeOneShot<std::optional<T>>();
  OneShotSender<std::optional<T>> sender = channel.first;
  OneShotReceiver<std::optional<T>> receiver = channel.second;
  const Clock::TimerId timer = clock.schedule(timeout, [sender]() mutable { sender.send(std::nullopt); });
  std::thread([sender, work = std::move(work)]() mutable { sender.send(work()); }).detach();
  const std::optional<std::optional<T>> outcome = co_await receiver.wait(token);
  clock.cancel(timer);
  if (!outcome) co_return std::nullopt;
  co_return *outcome;
}

}  // namespace

LinuxPermissionChecker::LinuxPermissionChecker(Clock& clock) : LinuxPermissionChecker(clock, Timeouts()) {}

LinuxPermissionChecker::LinuxPermissionChecker(Clock& clock, Timeouts timeouts) : clock_(clock), timeouts_(timeouts) {}

Task<bool> LinuxPermissionChecker::hasAccessibilityPermission(std::stop_token token) {
  const auto timeout = timeouts_.accessibilityBus;
  const std::optional<QDBusMessage> address = co_await callSessionBus(
      QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetAddress")), timeout, token);
  if (!address || address->arguments().value(0).toString().isEmpty()) co_return false;

  QDBusMessage get = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("Get"));
  get << kStatusInterface << kEnabledProperty;
  const std::optional<QDBusMessage> enabled = co_await callSessionBus(get, timeout, token);
  if (!enabled) co_return false;
  if (enabled->arguments().value(0).value<QDBusVariant>().variant().toBool()) co_return true;

  // Toolkits publish their trees only while the switch is on; turning it on is what we need.
  QDBusMessage set = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("Set"));
  set << kStatusInterface << kEnabledProperty << QVariant::fromValue(QDBusVariant(true));
  const std::optional<QDBusMessage> switched = co_await callSessionBus(set, timeout, token);
  co_return switched.has_value();
}

Task<bool> LinuxPermissionChecker::hasScreenRecordingPermission(std::stop_token token) {
  const std::optional<bool> readable =
      co_await onWorkerThread<bool>(&X11ScreenReader::canReadScreen, clock_, timeouts_.display, token);
  co_return readable.value_or(false);
}

Task<bool> LinuxPermissionChecker::hasMicrophonePermission(std::stop_token) {
  // The sound server's device list is kept current by Qt's own thread; reading it is cheap.
  for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
    if (!device.id().endsWith(".monitor")) co_return true;
  }
  co_return false;
}

Task<ScreenContentProbeResult> LinuxPermissionChecker::captureScreenContentProbe(std::stop_token token) {
  const std::optional<ScreenContentProbeResult> result = co_await onWorkerThread<ScreenContentProbeResult>(
      [] { return X11ScreenReader::capture(320, 240); }, clock_, timeouts_.display, token);
  if (!result) {
    ScreenContentProbeResult timedOut;
    timedOut.error = QStringLiteral("The X display did not answer in time.");
    co_return timedOut;
  }
  co_return *result;
}

}  // namespace kestrin
