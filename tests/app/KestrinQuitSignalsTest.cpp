// SIGTERM and SIGINT reach the event loop as a quit request, once per signal, and a running loop
// ends through it; the handlers go away with their owner.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <vector>

#include "app/KestrinQuitSignals.h"
#include "support/EventLoop.h"

namespace kestrin::test {
namespace {

TEST(KestrinQuitSignalsTest, EachSignalEndsTheRunningLoopThroughTheQuitRequest) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    KestrinQuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.isInstalled());
    std::vector<int> requests;
    bool aboutToQuit = false;
    QObject::connect(&quitSignals, &KestrinQuitSignals::quitRequested, [&](int n) {
      requests.push_back(n);
      QCoreApplication::quit();
    });
    auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    QTimer::singleShot(0, [signalNumber] { std::raise(signalNumber); });
    // A loop that does not end by the signal is ended by this, and the test fails on requests.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QObject::disconnect(connection);
    EXPECT_EQ(requests, std::vector<int>{signalNumber});
    EXPECT_TRUE(aboutToQuit);
  }
}

TEST(KestrinQuitSignalsTest, SignalsInARowAreEachReported) {
  KestrinQuitSignals quitSignals;
  std::vector<int> requests;
  QObject::connect(&quitSignals, &KestrinQuitSignals::quitRequested, [&](int n) { requests.push_back(n); });
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_TRUE(runUntil([&] { return requests.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(requests, (std::vector<int>{SIGTERM, SIGINT}));
}

TEST(KestrinQuitSignalsTest, OnlyOneOwnerAtATimeAndTheOldHandlersComeBack) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    KestrinQuitSignals first;
    KestrinQuitSignals second;
    EXPECT_TRUE(first.isInstalled());
    EXPECT_FALSE(second.isInstalled());
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // A new owner can take them again.
  KestrinQuitSignals again;
  EXPECT_TRUE(again.isInstalled());
}

}  // namespace
}  // namespace kestrin::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
