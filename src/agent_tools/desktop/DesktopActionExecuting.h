#pragma once
// The four desktop operations behind the agent's snapshot, action, set_text and screenshot tools,
// and the visual cue that shows the user where an action lands. Nothing here throws: failures
// come back as values whose texts go to the agent unchanged.

#include <QByteArray>
#include <QString>
#include <optional>
#include <stop_token>

#include "agent_tools/desktop/DesktopActionError.h"
#include "platform/accessibility/DesktopElementAction.h"
#include "platform/accessibility/DesktopUINode.h"
#include "support/Task.h"

namespace kestrin {

class DesktopActionExecuting {
 public:
  virtual ~DesktopActionExecuting() = default;
  virtual Task<DesktopResult<DesktopSnapshotResult>> snapshot(std::optional<QString> appName,
                                                              std::stop_token token) = 0;
  virtual Task<DesktopActionOutcome> perform(DesktopElementAction action, QString elementID,
                                             std::stop_token token) = 0;
  virtual Task<DesktopActionOutcome> setText(QString text, QString elementID, DesktopSetTextMode mode,
                                             std::stop_token token) = 0;
  virtual Task<DesktopResult<QByteArray>> screenshot(std::stop_token token) = 0;
};

// Shows where an action lands. The frame is in screen points, origin top-left of the primary
// display; animateAction completes when the cue has arrived.
class DesktopActionVisualizing {
 public:
  virtual ~DesktopActionVisualizing() = default;
  virtual Task<void> animateAction(DesktopRect axFrame, std::stop_token token) = 0;
  virtual void concealForScreenshot() = 0;
  virtual void revealAfterScreenshot() = 0;
};

// Captures the screen under the pointer as PNG, its long edge at most maxDimension pixels.
class DesktopScreenCapturing {
 public:
  struct Capture {
    std::optional<QByteArray> png;
    QString errorDescription;  // when png is empty
  };
  virtual ~DesktopScreenCapturing() = default;
  virtual Task<Capture> captureCursorScreenAsPNG(int maxDimension, std::stop_token token) = 0;
};

}  // namespace kestrin
