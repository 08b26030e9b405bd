// GoogleTest entry point with a QCoreApplication, so posted resumptions have a loop to run in.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/Spawn.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  kestrin::destroyAllSpawned();
  return rc;
}
