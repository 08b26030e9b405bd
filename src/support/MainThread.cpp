#include "support/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kestrin {

void postToMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  Q_ASSERT_X(app != nullptr, "postToMain", "a QCoreApplication must exist");
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool onMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace kestrin
