// GoogleTest entry point with a QApplication: fonts, icons and widgets need one. The tests run on
// the offscreen platform, without a display.

#include <gtest/gtest.h>

#include <QApplication>

#include "support/Spawn.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  kestrin::destroyAllSpawned();
  return rc;
}
