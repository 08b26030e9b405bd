// The process entry: one Kestrin per session (a second launch asks the first to show itself and
// ends), the application object, the look, the delegate, and SIGTERM / SIGINT routed to the same
// quit as any other.

#include <QApplication>
#include <QGuiApplication>

#include "app/CompanionAppDelegate.h"
#include "app/KestrinQuitSignals.h"
#include "app/KestrinSingleInstance.h"
#include "app/KestrinVersion.h"
#include "app/KestrinWindows.h"
#include "support/ConsoleLine.h"
#include "support/Spawn.h"
#include "ui/KestrinX11Application.h"
#include "ui/style/KestrinAppearance.h"

int main(int argc, char** argv) {
  // Before the application object: a launch that hands over never opens a window or a connection.
  kestrin::KestrinSingleInstance instance;
  switch (instance.claim()) {
    case kestrin::KestrinSingleInstance::Claim::first: break;
    case kestrin::KestrinSingleInstance::Claim::handedOver:
      kestrin::ConsoleLine::print("🎯 Kestrin: Already running; it shows itself.");
      return 0;
    case kestrin::KestrinSingleInstance::Claim::noAnswer:
      kestrin::ConsoleLine::print("❌ Kestrin: Another Kestrin holds " + instance.lockPath().toStdString() +
                                  " but does not answer.");
      return 1;
    case kestrin::KestrinSingleInstance::Claim::unguarded:
      kestrin::ConsoleLine::print("⚠️ Kestrin: No private folder for " + instance.lockPath().toStdString() +
                                  "; a second launch will not be noticed.");
      break;
  }

  kestrin::KestrinX11Application::prepare();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrin"));
  QApplication::setApplicationVersion(QString::fromUtf8(kestrin::kKestrinShortVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrin"));
  kestrin::applyKestrinAppearance(app);

  kestrin::KestrinQuitSignals quitSignals;
  QObject::connect(&quitSignals, &kestrin::KestrinQuitSignals::quitRequested, &app, [] { QApplication::quit(); });

  int status = 0;
  {
    kestrin::KestrinTitledWindows windows;  // outlives the delegate that shows them
    kestrin::CompanionAppDelegate::Options options;
    windows.installInto(options);
    kestrin::CompanionAppDelegate delegate(std::move(options));
    QObject::connect(&app, &QApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    delegate.applicationDidFinishLaunching();
    // A later launch asks this one to show itself.
    if (!instance.listen([&delegate] { delegate.applicationShouldHandleReopen(); })) {
      kestrin::ConsoleLine::print("⚠️ Kestrin: Cannot listen on " + instance.socketPath().toStdString() +
                                  "; a second launch will not reach this one.");
    }
    status = QApplication::exec();
    instance.stopListening();
    delegate.applicationWillTerminate();
  }
  kestrin::destroyAllSpawned();
  return status;
}
