/*
 * Gives static access to Qt's X11 connection and to the compositor check on it; prepare() only has
 * effect if it runs before the QGuiApplication exists.
 */
#include "ui/KestrinX11Application.h"

#include <QGuiApplication>

#include "platform/display/X11Compositor.h"

namespace kestrin {

void KestrinX11Application::prepare() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

xcb_connection_t* KestrinX11Application::connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

bool KestrinX11Application::compositorRunning() {
  return X11Compositor::running(connection(), X11Compositor::defaultScreenNumber());
}

}  // namespace kestrin
