// Prints the snapshot of a running application as the agent would read it, with its timing.
//   kestrin-desktop-probe [--plain] [--limit MS] [APP-NAME]   (no name: the frontmost application;
//   --plain: one libatspi call after the other instead of parallel rounds; --limit: the snapshot's
//   time limit)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "support/Spawn.h"

using namespace kestrin;

namespace {

Task<void> probe(std::shared_ptr<AtspiAccessibilityService> service, std::shared_ptr<AXDesktopActionExecutor> executor,
                 std::optional<QString> app) {
  const bool ready = co_await service->start({});
  if (!ready) std::fprintf(stderr, "accessibility bus not reachable\n");
  QElapsedTimer timer;
  timer.start();
  auto result = co_await executor->snapshot(app, {});
  const auto ms = timer.elapsed();
  if (auto* r = std::get_if<DesktopSnapshotResult>(&result)) {
    std::printf("%s\n-- %d ids, %lld ms\n", r->text.toUtf8().constData(), r->elementCount, static_cast<long long>(ms));
  } else {
    std::printf("error: %s\n", std::get<DesktopActionError>(result).toolMessage().toUtf8().constData());
  }
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  AtspiAccessibilityService::Options options;
  bool plain = false;
  std::optional<QString> app;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--plain") {
      plain = true;
    } else if (std::string(argv[i]) == "--limit" && i + 1 < argc) {
      options.snapshotDeadline = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else {
      app = QString::fromLocal8Bit(argv[i]);
    }
  }
  auto service = std::make_shared<AtspiAccessibilityService>(options);
  if (plain) service->setReadPath(AtspiAccessibilityService::ReadPath::plain);
  auto executor = std::make_shared<AXDesktopActionExecutor>(service, [] { return true; });
  spawn(probe(service, executor, app));
  return qapp.exec();
}
