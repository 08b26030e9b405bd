// GoogleTest entry point with a QApplication, for tests whose code under test makes widgets (the
// face, the indicators, the cursor orb, the island); every spawned task is ended before it goes.

#include <gtest/gtest.h>

#include <QApplication>

#include "support/Spawn.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  kestrin::destroyAllSpawned();
  return rc;
}
