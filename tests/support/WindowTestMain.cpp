// GoogleTest entry point for the desktop tests of windows: a QApplication on the session's X
// server set up as the application's own (its X painting and its look), and every spawned task
// ended before it goes.

#include <gtest/gtest.h>

#include <QApplication>

#include "support/Spawn.h"
#include "ui/KestrinX11Application.h"
#include "ui/style/KestrinAppearance.h"

int main(int argc, char** argv) {
  kestrin::KestrinX11Application::prepare();
  QApplication app(argc, argv);
  kestrin::applyKestrinAppearance(app);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  kestrin::destroyAllSpawned();
  return rc;
}
