// GoogleTest entry point with a QApplication: the face and the indicators are widgets.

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
