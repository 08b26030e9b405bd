#pragma once
// A compositing manager (xcompmgr) that a desktop test starts and stops while its windows are up.

#include <gtest/gtest.h>

#include <QProcess>

namespace kestrin::test {

class CompositorProcess {
 public:
  ~CompositorProcess() { set(false); }

  // Starts xcompmgr, or stops the one started here (nothing when none runs). Check with
  // ASSERT_NO_FATAL_FAILURE; the caller waits for the screen to follow.
  void set(bool on) {
    if (on) {
      process_.start(QStringLiteral("xcompmgr"), {});
      ASSERT_TRUE(process_.waitForStarted(5000)) << "xcompmgr (scripts/install-deps.sh)";
    } else if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      ASSERT_TRUE(process_.waitForFinished(3000));
    }
  }

 private:
  QProcess process_;
};

}  // namespace kestrin::test
