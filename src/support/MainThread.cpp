/*
 * Uses the QCoreApplication instance as the anchor for the main thread. Posting queues a call on
 * its event loop, and the checks compare the current thread with the thread that owns it.
 */
#include "support/MainThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>

namespace kestrin {

void postToMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  Q_ASSERT_X(app != nullptr, "postToMain", "a QCoreApplication must exist");
  // In a build where Q_ASSERT_X is compiled out, fn is dropped silently when no application
  // exists.
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool onMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void checkMainThread(const char* call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) return;
  qFatal("kestrin: %s was called off the main thread; the async runtime and its users run on the "
         "Qt main thread only (hand work back with postToMain or a OneShot)",
         call);
}

}  // namespace kestrin
