#pragma once
// The desktop executor: snapshots an application through the accessibility service, keeps the
// elements behind the ids of the latest snapshot, and acts on them. Lives on the main thread.

#include <QHash>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/accessibility/DesktopAccessibility.h"
#include "agent_tools/desktop/DesktopActionExecuting.h"
#include "agent_tools/desktop/DesktopKeyboardTextEntering.h"
#include "agent_tools/desktop/DesktopSnapshotSerializer.h"
#include "support/AsyncMutex.h"

namespace kestrin {

class AXDesktopActionExecutor final : public DesktopActionExecuting {
 public:
  static constexpr int kScreenshotMaxDimension = 1568;

  AXDesktopActionExecutor(std::shared_ptr<DesktopAccessibility> accessibility,
                          std::function<bool()> hasAccessibilityPermission,
                          std::shared_ptr<DesktopScreenCapturing> capture = nullptr);

  Task<DesktopResult<DesktopSnapshotResult>> snapshot(std::optional<QString> appName, std::stop_token token) override;
  Task<DesktopActionOutcome> perform(DesktopElementAction action, QString elementID, std::stop_token token) override;
  Task<DesktopActionOutcome> setText(QString text, QString elementID, DesktopSetTextMode mode,
                                     std::stop_token token) override;
  Task<DesktopResult<QByteArray>> screenshot(std::stop_token token) override;

  // Resolves an id of the latest snapshot, or "focused" for the keyboard focus at this moment.
  Task<std::optional<DesktopElementRef>> element(QString elementID, std::stop_token token);

  // settle: how long a screenshot waits after hiding the cue, so that the windows it covered have
  // repainted (without a compositor its pixels stay until they do; a repaint takes a few ms).
  void setVisualizer(std::weak_ptr<DesktopActionVisualizing> visualizer,
                     std::chrono::milliseconds settle = std::chrono::milliseconds(50)) {
    visualizer_ = std::move(visualizer);
    screenshotSettle_ = settle;
  }

  // How set_text enters text into a field that ignores the accessibility write; without one such
  // a write fails.
  void setKeyboardTextEntry(std::shared_ptr<DesktopKeyboardTextEntering> keyboard) { keyboard_ = std::move(keyboard); }

  const DesktopElementRegistry& elementRegistry() const { return elementRegistry_; }
  const std::vector<DesktopElementRef>& elements() const { return elements_; }

 private:
  static bool shouldVisualize(DesktopElementAction action) {
    return action != DesktopElementAction::focus && action != DesktopElementAction::raise;
  }
  Task<void> visualize(DesktopElementRef element, std::stop_token token);
  bool canType(const DesktopTextTarget& target) const;
  // Focuses the target and enters text from the keyboard; caret: where an insertion goes, put
  // back after the focus (which may select all), nothing for the caret the focus leaves (a
  // selection collapsed to its end); secret: the text is a password's.
  Task<bool> typeText(DesktopTextTarget target, QString text, DesktopSetTextMode mode,
                      std::optional<DesktopTextRange> caret, bool secret, DesktopKeyboardTextEntering::Landed landed,
                      std::stop_token token);
  // set_text on a password field, judged by its character count and caret, never its text.
  Task<DesktopActionOutcome> setSecret(QString elementID, DesktopTextTarget target, QString text,
                                       DesktopSetTextMode mode, std::stop_token token);
  // The failure of a write that did not land whole; a field that now holds other text than
  // before gets its old text and selection back, and the message says when it could not.
  Task<DesktopActionOutcome> putBack(QString elementID, std::optional<DesktopTextTarget> target, DesktopElementRef into,
                                     DesktopFieldText before, std::stop_token token);
  // Polls the element's text until shows holds for it (true) or the typed-text limit passes.
  Task<bool> showsWithin(DesktopElementRef into, std::function<bool(const DesktopFieldText&)> shows,
                         std::stop_token token);
  // Polls a password field until its count and caret show written over from (true) or the
  // typed-text limit passes; caretFrom: where an insertion went in.
  Task<bool> secretShowsWithin(DesktopElementRef into, DesktopSecretText from, QString written, DesktopSetTextMode mode,
                               std::optional<qsizetype> caretFrom, std::stop_token token);
  // The element's caret or selection; a password's read by its offsets alone, its text never.
  Task<std::optional<DesktopTextRange>> selectionOf(DesktopElementRef element, bool secret, std::stop_token token);

  // Typed text waits for the element's focus and then for the application to show the text.
  static constexpr std::chrono::milliseconds kFocusLimit{1500};
  static constexpr std::chrono::milliseconds kTypedTextLimit{2000};
  static constexpr std::chrono::milliseconds kTypedTextPoll{40};

  std::shared_ptr<DesktopAccessibility> accessibility_;
  std::function<bool()> hasAccessibilityPermission_;
  std::shared_ptr<DesktopScreenCapturing> capture_;
  std::weak_ptr<DesktopActionVisualizing> visualizer_;
  std::shared_ptr<DesktopKeyboardTextEntering> keyboard_;
  std::chrono::milliseconds screenshotSettle_{0};
  DesktopElementRegistry elementRegistry_;
  std::vector<DesktopElementRef> elements_;
  AsyncMutex snapshotMutex_;
};

}  // namespace kestrin
