#pragma once
// The real desktop services behind the agent's tools and the screen question, built in one
// place: the capture of the screen under the pointer, app activation for foreground_app, and the
// desktop executor with its cursor orb, made on the first desktop tool call.

#include <functional>
#include <memory>

#include "agent_tools/capture/CursorScreenCapturing.h"
#include "core/requests/CompanionStandardAgentTools.h"
#include "platform/accessibility/DesktopAccessibility.h"
#include "platform/clipboard/ClipboardAccessing.h"

namespace kestrin {

struct KestrinDesktopServices {
  std::shared_ptr<CursorScreenCapturing> capture;
  CompanionDesktopToolServices tools;
};

// accessibility must be started by the caller; the orb's window needs a QApplication by the
// time the first desktop tool call arrives. With a clipboard (which outlives the services),
// set_text types into fields that ignore the accessibility write, through the keyboard and the
// clipboard as dictation does.
KestrinDesktopServices makeKestrinDesktopServices(std::shared_ptr<DesktopAccessibility> accessibility,
                                                  std::function<bool()> hasAccessibilityPermission,
                                                  ClipboardAccessing* clipboard = nullptr);

}  // namespace kestrin
