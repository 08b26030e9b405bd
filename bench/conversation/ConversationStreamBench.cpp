// Measures what an answer streaming into the island's open panel costs the main thread, on the
// real clock in a real window: 2,000 deltas of 20 characters appended to the last entry of the
// conversation at the rate the agent sends them (default 100 a second; each one a change of the
// conversation the panel follows, rows kept by id, the view kept at the bottom). The baseline is
// the same open panel for the same time with the same delivery timer firing and nothing sent.
// Prints the main thread's busy share (its CPU time over the wall time), the CPU time per delta
// and the worst gap between two turns of the event loop (probed every millisecond), which bounds
// how late a frame can be drawn. The goal: no gap over 16 ms.
//   bash scripts/desktop-session.sh run -- build/bench/conversation/bench_conversation_stream [deltas per second]

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fakes/ui/FakeCompanionModel.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "ui/island/KestrinConversationArea.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/style/KestrinAppearance.h"

namespace kestrin {
namespace {

constexpr int kDeltas = 2000;

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Figures {
  double busyShare = 0;
  double cpuPerDeltaMs = 0;
  double worstGapMs = 0;
  double p99GapMs = 0;
  int gapsOver16 = 0;
};

// Runs the delivery timer `kDeltas` times at `interval`, calling `deliver` on each, while a 1 ms
// probe records the gaps between turns of the event loop.
Figures run(std::chrono::microseconds interval, const std::function<void(int)>& deliver) {
  QElapsedTimer wall;
  std::vector<double> gaps;
  gaps.reserve(static_cast<std::size_t>(kDeltas) * 20);
  qint64 lastProbe = -1;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = wall.nsecsElapsed();
    if (lastProbe >= 0) gaps.push_back(static_cast<double>(now - lastProbe) / 1e6);
    lastProbe = now;
  });

  QEventLoop loop;
  int sent = 0;
  QTimer feed;
  feed.setTimerType(Qt::PreciseTimer);
  feed.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
  QObject::connect(&feed, &QTimer::timeout, [&] {
    deliver(sent);
    if (++sent == kDeltas) loop.quit();
  });

  wall.start();
  const double cpu0 = threadSeconds();
  probe.start();
  feed.start();
  loop.exec();
  // The last scroll settles.
  test::runUntil([] { return false; }, std::chrono::milliseconds(250));
  const double cpu = threadSeconds() - cpu0;
  const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  probe.stop();
  feed.stop();

  Figures f;
  f.busyShare = cpu / seconds;
  f.cpuPerDeltaMs = cpu * 1000 / kDeltas;
  std::sort(gaps.begin(), gaps.end());
  if (!gaps.empty()) {
    f.worstGapMs = gaps.back();
    f.p99GapMs = gaps[static_cast<std::size_t>(static_cast<double>(gaps.size() - 1) * 0.99)];
    f.gapsOver16 = static_cast<int>(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16; }));
  }
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%-46s %8.1f %% %12.3f ms %10.1f ms %10.1f ms %8d\n", name, 100 * f.busyShare, f.cpuPerDeltaMs,
              f.p99GapMs, f.worstGapMs, f.gapsOver16);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  using namespace kestrin;
  QApplication app(argc, argv);
  applyKestrinAppearance(app);
  const double rate = argc > 1 ? std::atof(argv[1]) : 100.0;
  const auto interval = std::chrono::microseconds(static_cast<long long>(1e6 / std::max(rate, 1.0)));

  test::FakeCompanionModel companion;
  KestrinQtScreenProvider screens;
  KestrinToolbarController controller(companion, screens, Clock::system());
  controller.show();
  controller.setExpanded(true);
  test::runUntil([] { return false; }, std::chrono::milliseconds(800));
  if (!controller.view() || !controller.view()->expandedPanel()) {
    std::fprintf(stderr, "the panel did not open\n");
    return 1;
  }
  companion.append(ConversationEntry::Role::user, QStringLiteral("Summarise the release notes"));
  companion.append(ConversationEntry::Role::assistant, QString());
  companion.setTurn(QUuid::createUuid());
  test::runUntil([] { return false; }, std::chrono::milliseconds(300));

  // Twenty characters a delta, words and spaces as an answer has them.
  const QString words[] = {QStringLiteral("The release adds a "), QStringLiteral("faster index, fixes "),
                           QStringLiteral("two crashes on exit "), QStringLiteral("and updates docs.\n\n")};

  std::printf("An answer streaming into the open panel: %d deltas of 20 characters at %.0f a second\n", kDeltas, rate);
  std::printf("(goal: no gap over 16 ms; the gap is the longest the event loop could not draw a frame)\n");
  std::printf("%-46s %10s %15s %13s %13s %8s\n", "run", "busy", "CPU/delta", "p99 gap", "worst gap", ">16 ms");
  const Figures baseline = run(interval, [](int) {});
  print("baseline: the open panel, nothing sent", baseline);
  const Figures streaming = run(interval, [&](int i) { companion.appendToLast(words[i % 4].left(20)); });
  print("streaming into the conversation", streaming);
  auto* area = controller.view()->expandedPanel()->conversationArea();
  QElapsedTimer settle;
  settle.start();
  test::runUntil([&] { return !area->isScrolling(); }, std::chrono::milliseconds(3000));
  std::printf("scroll settled %lld ms after the measured run\n", static_cast<long long>(settle.elapsed()));
  std::printf("answer: %lld characters; last row's bottom %d, view's bottom %d (offset %.0f of %.0f)\n",
              static_cast<long long>(companion.conversationLog().back().text.size()), area->lastRowBottom(),
              area->viewportRect().bottom() + 1, area->scrollOffset(), area->maximumScrollOffset());
  destroyAllSpawned();
  return 0;
}
