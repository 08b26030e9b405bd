#pragma once
// SIGTERM and SIGINT end the application the way any other quit does: the handler only writes
// one byte into a pipe, and the event loop, woken by it, asks the application to quit, so the
// delegate's shut-down runs on the main thread as for a quit from the interface.

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace kestrin {

class KestrinQuitSignals final : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers for SIGTERM and SIGINT. Only one instance may exist at a time; the
  // previous handlers come back when it goes.
  explicit KestrinQuitSignals(QObject* parent = nullptr);
  ~KestrinQuitSignals() override;
  KestrinQuitSignals(const KestrinQuitSignals&) = delete;
  KestrinQuitSignals& operator=(const KestrinQuitSignals&) = delete;

  // Whether the handlers are in place (the pipe could be made).
  bool isInstalled() const { return installed_; }

 signals:
  // Emitted on the main thread, once per signal received; the number is the signal's.
  void quitRequested(int signalNumber);

 private:
  void drain();

  bool installed_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrin
