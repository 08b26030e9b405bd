// The process entry: the application object, the look, the delegate, and SIGTERM / SIGINT routed
// to the same quit as any other.

#include <QApplication>
#include <QGuiApplication>

#include "app/CompanionAppDelegate.h"
#include "app/KestrinQuitSignals.h"
#include "app/KestrinVersion.h"
#include "app/KestrinWindows.h"
#include "support/Spawn.h"
#include "ui/style/KestrinAppearance.h"

int main(int argc, char** argv) {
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
    status = QApplication::exec();
    delegate.applicationWillTerminate();
  }
  kestrin::destroyAllSpawned();
  return status;
}
