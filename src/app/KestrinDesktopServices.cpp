/*
 * Assembles the desktop services behind the agent's tools. One screen capture over an X11 grabber
 * is kept in the services and also handed to every executor. A foregrounding object supplies both
 * the tools' foreground environment and their foreground owner. A factory builds, on each call, a
 * fresh cursor orb and an accessibility executor bound together. The executor pointer it returns
 * shares ownership of that pair, so the orb lives exactly as long as the executor that was handed
 * out.
 */
#include "app/KestrinDesktopServices.h"

#include "agent_tools/capture/CompanionScreenCaptureUtility.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "agent_tools/tools/LiveDesktopForegrounding.h"
#include "app/KestrinKeyboardTextEntry.h"
#include "platform/display/X11ScreenGrabber.h"
#include "ui/orb/KestrinCursorOrbManager.h"
#include "ui/orb/KestrinCursorOrbWindow.h"
#include "ui/orb/X11CursorOrbScreens.h"

namespace kestrin {

namespace {

// The executor holds its orb weakly; this keeps the one orb alive as long as the executor.
struct ExecutorWithOrb {
  ExecutorWithOrb(std::shared_ptr<KestrinCursorOrbManager> o, std::shared_ptr<DesktopAccessibility> a,
                  std::function<bool()> permission, std::shared_ptr<DesktopScreenCapturing> capture)
      : orb(std::move(o)), executor(std::move(a), std::move(permission), std::move(capture)) {
    // The executor is given the orb as its visualizer; the strong reference stays in orb, declared
    // first and so built before the executor takes it.
    executor.setVisualizer(orb);
  }
  std::shared_ptr<KestrinCursorOrbManager> orb;
  AXDesktopActionExecutor executor;
};

}  // namespace

KestrinDesktopServices makeKestrinDesktopServices(std::shared_ptr<DesktopAccessibility> accessibility,
                                                  std::function<bool()> hasAccessibilityPermission,
                                                  ClipboardAccessing* clipboard) {
  KestrinDesktopServices services;
  auto capture = std::make_shared<CompanionScreenCaptureUtility>(std::make_shared<X11ScreenGrabber>());
  services.capture = capture;

  auto activation = std::make_shared<LiveDesktopForegrounding>();
  services.tools.foregroundEnvironment = activation->environment();
  services.tools.foregroundOwner = activation;

  services.tools.makeDesktopExecutor = [accessibility = std::move(accessibility),
                                        permission = std::move(hasAccessibilityPermission),
                                        capture, clipboard]() -> std::shared_ptr<DesktopActionExecuting> {
    auto orb = std::make_shared<KestrinCursorOrbManager>(std::make_shared<X11CursorOrbScreens>(),
                                                         KestrinCursorOrbWindow::factory(Clock::system()),
                                                         Clock::system());
    auto both = std::make_shared<ExecutorWithOrb>(orb, accessibility, permission, capture);
    // Without a clipboard the executor gets no keyboard text entry. The clipboard is a plain
    // pointer copied into the factory, so it must outlive every executor the factory makes.
    if (clipboard) both->executor.setKeyboardTextEntry(std::make_shared<KestrinKeyboardTextEntry>(*clipboard));
    // This aliasing constructor points at the executor while its control block owns the whole
    // pair. Releasing the last executor reference therefore destroys the orb as well.
    return std::shared_ptr<DesktopActionExecuting>(both, &both->executor);
  };
  return services;
}

}  // namespace kestrin
