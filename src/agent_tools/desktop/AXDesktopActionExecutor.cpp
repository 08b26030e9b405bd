#include "agent_tools/desktop/AXDesktopActionExecutor.h"

#include <algorithm>

#include "agent_tools/desktop/DesktopWrittenText.h"
#include "platform/accessibility/AXErrorCode.h"
#include "platform/accessibility/DesktopSnapshotRules.h"
#include "support/Sleep.h"

namespace kestrin {

namespace {

QString actionFailed(const QString& id, int code) {
  return QStringLiteral("Accessibility action failed for elementId '") + id + QStringLiteral("' with AXError ") +
         QString::number(code) + QLatin1Char('.');
}

QString textUpdateFailed(const QString& id, int code) {
  return QStringLiteral("Accessibility text update failed for elementId '") + id +
         QStringLiteral("' with AXError ") + QString::number(code) + QLatin1Char('.');
}

DesktopActionOutcome stale(const QString& id) {
  return {false, DesktopActionError::staleElement(id).toolMessage()};
}

DesktopActionOutcome outcome(int code, const QString& failureText) {
  if (code == 0) return {true, QStringLiteral("ok")};
  return {false, failureText};
}

}  // namespace

AXDesktopActionExecutor::AXDesktopActionExecutor(std::shared_ptr<DesktopAccessibility> accessibility,
                                                 std::function<bool()> hasAccessibilityPermission,
                                                 std::shared_ptr<DesktopScreenCapturing> capture)
    : accessibility_(std::move(accessibility)),
      hasAccessibilityPermission_(std::move(hasAccessibilityPermission)),
      capture_(std::move(capture)) {}

Task<DesktopResult<DesktopSnapshotResult>> AXDesktopActionExecutor::snapshot(std::optional<QString> appName,
                                                                              std::stop_token token) {
  // Every call makes the earlier ids stale, also one that fails or waits behind another snapshot.
  elementRegistry_.clear();
  elements_.clear();
  auto guard = co_await snapshotMutex_.lock(token);
  if (!guard) co_return DesktopActionError::captureFailed(QStringLiteral("The snapshot was cancelled."));
  elementRegistry_.clear();
  elements_.clear();

  if (hasAccessibilityPermission_ && !hasAccessibilityPermission_()) {
    co_return DesktopActionError::accessibilityPermissionMissing();
  }
  auto read = co_await accessibility_->readApplication(appName, token);
  if (read.status == DesktopApplicationRead::Status::appNotFound) {
    co_return DesktopActionError::appNotFound(appName ? *appName : QStringLiteral("frontmost application"));
  }
  if (read.status == DesktopApplicationRead::Status::cancelled) {
    co_return DesktopActionError::captureFailed(QStringLiteral("The snapshot was cancelled."));
  }
  auto& walk = read.walk;
  if (!walk.root) {
    co_return DesktopActionError::captureFailed(
        QStringLiteral("Accessibility snapshot could not read the application root."));
  }

  std::vector<DesktopElementRef> list(walk.accepted.begin(),
                                      walk.accepted.begin() + std::min<std::size_t>(walk.accepted.size(),
                                                                                    snapshot_rules::kMaxListedElements));
  std::optional<DesktopFocusedLine> focusedLine;
  if (walk.focused && walk.focusedNode) {
    const auto it = std::find(list.begin(), list.end(), *walk.focused);
    int index;
    if (it != list.end()) {
      index = static_cast<int>(it - list.begin());
    } else {
      index = static_cast<int>(list.size());
      list.push_back(*walk.focused);
    }
    focusedLine = DesktopFocusedLine{*walk.focusedNode, QStringLiteral("e") + QString::number(index + 1), index};
  }

  DesktopElementRegistry registry;
  DesktopSnapshotResult result = DesktopSnapshotSerializer::serialize(*walk.root, registry, focusedLine);
  if (walk.deadlineReached) {
    if (!result.text.isEmpty()) result.text += QLatin1Char('\n');
    result.text += QStringLiteral("\u2026 truncated (snapshot time limit reached; the app answered too slowly)");
  }
  elementRegistry_ = std::move(registry);
  elements_ = std::move(list);
  co_return result;
}

Task<std::optional<DesktopElementRef>> AXDesktopActionExecutor::element(QString elementID, std::stop_token token) {
  if (elementID == QLatin1String("focused")) {
    auto focused = co_await accessibility_->focusedElement(token);
    co_return focused;
  }
  const auto it = elementRegistry_.constFind(elementID);
  if (it == elementRegistry_.constEnd() || *it < 0 || *it >= static_cast<int>(elements_.size())) {
    co_return std::nullopt;
  }
  co_return elements_[static_cast<std::size_t>(*it)];
}

Task<void> AXDesktopActionExecutor::visualize(DesktopElementRef element, std::stop_token token) {
  if (visualizer_.expired()) co_return;
  auto frame = co_await accessibility_->frame(element, token);
  if (!frame) co_return;
  // Looked up again after the read: the cue may have gone meanwhile.
  auto visualizer = visualizer_.lock();
  if (!visualizer) co_return;
  co_await visualizer->animateAction(*frame, token);
}

Task<DesktopActionOutcome> AXDesktopActionExecutor::perform(DesktopElementAction action, QString elementID,
                                                            std::stop_token token) {
  auto element = co_await this->element(elementID, token);
  if (!element) co_return stale(elementID);
  if (shouldVisualize(action)) co_await visualize(*element, token);
  const int code = co_await accessibility_->perform(*element, action, token);
  co_return outcome(code, actionFailed(elementID, code));
}

Task<DesktopActionOutcome> AXDesktopActionExecutor::setText(QString text, QString elementID, DesktopSetTextMode mode,
                                                            std::stop_token token) {
  auto element = co_await this->element(elementID, token);
  if (!element) co_return stale(elementID);
  co_await visualize(*element, token);
  // A document takes the text in the paragraph that holds its caret.
  const std::optional<DesktopTextTarget> target = co_await accessibility_->textTarget(*element, token);
  const DesktopElementRef into = target ? target->element : *element;
  if (target && target->password) co_return co_await setSecret(elementID, *target, text, mode, token);
  // An editable text may accept a write and keep its old text (a form that refuses the input, an
  // application that ignores it), or keep it in a form of its own (cut at its maximum length,
  // upper-cased): the text is read back, and a write that did not land whole is the same failure
  // as one the application refused.
  const DesktopFieldText before = co_await accessibility_->text(into, token);
  const int code = co_await accessibility_->setText(into, text, mode, token);
  if (code == ax_error::success) {
    const DesktopFieldText after = co_await accessibility_->text(into, token);
    // Text that cannot be read back keeps the call's answer: nothing says the write failed.
    if (!after.value || desktop_written_text::holds(before, after, text, mode)) co_return outcome(code, QString());
    // Typed, the text would be changed the same way: the field gets back what it held.
    if (after.value != before.value) co_return co_await putBack(elementID, target, into, before, token);
  } else if (code != ax_error::attributeUnsupported) {
    co_return outcome(code, textUpdateFailed(elementID, code));
  }
  // The field ignored the write, or takes none through its accessibility interface (a browser's
  // web fields): one a person could type into gets the text from the keyboard.
  if (!target || !canType(*target)) {
    const int failed = code == ax_error::success ? ax_error::cannotComplete : code;
    co_return outcome(failed, textUpdateFailed(elementID, failed));
  }
  // An insertion is typed where the field had its caret or selection, never over other text.
  const std::optional<DesktopTextRange> caret = before.value ? before.selection : std::nullopt;
  // The application applies typed text in its own time: the read-back waits for it, bounded.
  const auto landed = [this, into, before, text, mode, token]() {
    return showsWithin(into, [&before, &text, mode](const DesktopFieldText& after) {
      return after.value && desktop_written_text::holds(before, after, text, mode);
    }, token);
  };
  if (co_await typeText(*target, text, mode, caret, false, landed, token)) co_return outcome(ax_error::success, QString());
  co_return co_await putBack(elementID, target, into, before, token);
}

Task<DesktopActionOutcome> AXDesktopActionExecutor::setSecret(QString elementID, DesktopTextTarget target, QString text,
                                                              DesktopSetTextMode mode, std::stop_token token) {
  using desktop_written_text::SecretWrite;
  // A password field shows bullets or nothing, and its text is never read: a write is judged by
  // the number of characters the field holds, and where its caret is, before and after. A field
  // may take the write and ignore it (a browser's), so the call's answer alone says nothing.
  const DesktopElementRef into = target.element;
  const DesktopSecretText held = co_await accessibility_->secretText(into, token);
  // What the field holds before the text goes in from the keyboard, if it must.
  DesktopSecretText before = held;
  const auto changedFailure = [&elementID] {
    return DesktopActionOutcome{false, textUpdateFailed(elementID, ax_error::cannotComplete) +
                                           QStringLiteral(" The field now holds other text, and its old text could not be put back.")};
  };
  const int code = co_await accessibility_->setText(into, text, mode, token);
  if (code == ax_error::success) {
    const DesktopSecretText after = co_await accessibility_->secretText(into, token);
    // A field that shows no character count keeps the call's answer: nothing says the write failed.
    if (!before.length || !after.length) co_return outcome(code, QString());
    const SecretWrite judged = desktop_written_text::judgeSecret(before, after, text, mode);
    if (judged == SecretWrite::landed) co_return outcome(code, QString());
    // Other text, unreadable, cannot be put back.
    if (judged == SecretWrite::changed) co_return changedFailure();
    if (judged == SecretWrite::unproven && mode == DesktopSetTextMode::replace && !text.isEmpty()) {
      // A replacement of the same length, which the count cannot tell from none: the field is
      // emptied and written again the same way, and each write shows in the count. This needs
      // no focus, which GTK 4 never gives through the accessibility interface.
      const QString nothing;
      if (co_await accessibility_->setText(into, nothing, mode, token) == ax_error::success) {
        const DesktopSecretText emptied = co_await accessibility_->secretText(into, token);
        if (emptied.length == 0) {
          before = emptied;
          if (co_await accessibility_->setText(into, text, mode, token) == ax_error::success) {
            const DesktopSecretText written = co_await accessibility_->secretText(into, token);
            const SecretWrite rewritten = desktop_written_text::judgeSecret(emptied, written, text, mode);
            if (rewritten == SecretWrite::landed) co_return outcome(ax_error::success, QString());
            if (rewritten == SecretWrite::changed) co_return changedFailure();
          }
          // The field took the emptying and not the text: the text is typed into it.
        }
      }
    }
    // Ignored, or a replacement that did not show: typed.
  } else if (code != ax_error::attributeUnsupported) {
    co_return outcome(code, textUpdateFailed(elementID, code));
  }
  if (!canType(target)) {
    const int failed = code == ax_error::success ? ax_error::cannotComplete : code;
    co_return outcome(failed, textUpdateFailed(elementID, failed));
  }
  const std::optional<DesktopTextRange> caret = before.length ? before.selection : std::nullopt;
  // An insertion typed at the caret the field had leaves the caret after it.
  const std::optional<qsizetype> caretFrom =
      mode == DesktopSetTextMode::insert && caret ? std::optional<qsizetype>(caret->location) : std::nullopt;
  // The read-backs are made before the co_await that hands them on: GCC 12 destroys a capturing
  // lambda made within a co_await expression twice, and with it the text it holds.
  DesktopSecretText from = before;
  bool typed = true;
  if (mode == DesktopSetTextMode::replace && !text.isEmpty() && before.length &&
      desktop_written_text::judgeSecret(before, before, text, mode) == SecretWrite::unproven) {
    // A replacement of the same length would show nothing in the count: the field is emptied
    // first, so that the paste shows. (An application's fetch of the paste proves nothing: a
    // browser fetches the clipboard whenever it changes.)
    const DesktopKeyboardTextEntering::Landed emptied = [this, into, before, mode, caretFrom, token]() {
      return secretShowsWithin(into, before, QString(), mode, caretFrom, token);
    };
    typed = co_await typeText(target, QString(), mode, std::nullopt, true, emptied, token);
    from = DesktopSecretText{0, DesktopTextRange{0, 0}};
  }
  const DesktopKeyboardTextEntering::Landed landed = [this, into, from, text, mode, caretFrom, token]() {
    return secretShowsWithin(into, from, text, mode, caretFrom, token);
  };
  if (typed) typed = co_await typeText(target, text, mode, caret, true, landed, token);
  if (typed) co_return outcome(ax_error::success, QString());
  const DesktopSecretText now = co_await accessibility_->secretText(into, token);
  if (held.length && now.length && now.length != held.length) co_return changedFailure();
  co_return outcome(ax_error::cannotComplete, textUpdateFailed(elementID, ax_error::cannotComplete));
}

Task<DesktopActionOutcome> AXDesktopActionExecutor::putBack(QString elementID, std::optional<DesktopTextTarget> target,
                                                            DesktopElementRef into, DesktopFieldText before,
                                                            std::stop_token token) {
  const DesktopActionOutcome failed{false, textUpdateFailed(elementID, ax_error::cannotComplete)};
  const auto isBefore = [&before](const DesktopFieldText& now) { return now.value == before.value; };
  // Unread before, or unreadable now: there is nothing to compare and nothing to put back.
  if (!before.value) co_return failed;
  const DesktopFieldText now = co_await accessibility_->text(into, token);
  if (!now.value || isBefore(now)) co_return failed;
  // A rich-text editor's paragraphs would be lost to a plain text written back.
  if (before.throughChildren) {
    co_return DesktopActionOutcome{
        false, failed.message + QStringLiteral(" The field now holds other text, and its old text could not be put back.")};
  }
  bool back = co_await accessibility_->setText(into, *before.value, DesktopSetTextMode::replace, token) ==
                  ax_error::success &&
              isBefore(co_await accessibility_->text(into, token));
  if (!back && target && canType(*target)) {
    const auto landed = [this, into, &isBefore, token]() { return showsWithin(into, isBefore, token); };
    back = co_await typeText(*target, *before.value, DesktopSetTextMode::replace, std::nullopt, false, landed, token);
  }
  if (!back) {
    co_return DesktopActionOutcome{
        false, failed.message + QStringLiteral(" The field now holds other text, and its old text could not be put back.")};
  }
  if (before.selection) co_await accessibility_->selectText(into, *before.selection, token);
  co_return failed;
}

Task<bool> AXDesktopActionExecutor::secretShowsWithin(DesktopElementRef into, DesktopSecretText from, QString written,
                                                      DesktopSetTextMode mode, std::optional<qsizetype> caretFrom,
                                                      std::stop_token token) {
  using desktop_written_text::SecretWrite;
  const auto deadline = std::chrono::steady_clock::now() + kTypedTextLimit;
  for (;;) {
    const SecretWrite judged = desktop_written_text::judgeSecret(
        from, co_await accessibility_->secretText(into, token), written, mode, caretFrom);
    if (judged == SecretWrite::landed) co_return true;
    if (token.stop_requested() || std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await sleepFor(Clock::system(), kTypedTextPoll, token);
  }
}

Task<bool> AXDesktopActionExecutor::showsWithin(DesktopElementRef into,
                                                std::function<bool(const DesktopFieldText&)> shows,
                                                std::stop_token token) {
  const auto deadline = std::chrono::steady_clock::now() + kTypedTextLimit;
  for (;;) {
    if (shows(co_await accessibility_->text(into, token))) co_return true;
    if (token.stop_requested() || std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await sleepFor(Clock::system(), kTypedTextPoll, token);
  }
}

bool AXDesktopActionExecutor::canType(const DesktopTextTarget& target) const {
  return keyboard_ && target.editable && target.focusable && target.processID > 0;
}

Task<bool> AXDesktopActionExecutor::typeText(DesktopTextTarget target, QString text, DesktopSetTextMode mode,
                                             std::optional<DesktopTextRange> caret, bool secret,
                                             DesktopKeyboardTextEntering::Landed landed, std::stop_token token) {
  // The element takes the focus first, as a person's click would give it; keys go to the focus.
  const int focused = co_await accessibility_->perform(target.element, DesktopElementAction::focus, token);
  if (focused != ax_error::success) co_return false;
  const auto deadline = std::chrono::steady_clock::now() + kFocusLimit;
  for (;;) {
    const std::optional<DesktopTextTarget> now = co_await accessibility_->textTarget(target.element, token);
    if (now && now->focused) break;
    if (token.stop_requested() || std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await sleepFor(Clock::system(), kTypedTextPoll, token);
  }
  if (mode == DesktopSetTextMode::insert) {
    // Taking the focus may have selected all of the field's text (GTK's entries do, and pages
    // that select their field as it takes the focus): the caret or selection goes back where it
    // was, so that the paste replaces nothing else. Where it was is unknown (a browser's field
    // shows no caret without the focus), a selection the focus made gives way to a caret at its
    // end. A password's caret is read as its text is never: by its offsets alone.
    std::optional<DesktopTextRange> place = caret;
    if (!place) {
      const std::optional<DesktopTextRange> now = co_await selectionOf(target.element, secret, token);
      if (now && now->length > 0) place = DesktopTextRange{now->location + now->length, 0};
    }
    if (place) {
      const int placed = secret ? co_await accessibility_->selectSecretText(target.element, *place, token)
                                : co_await accessibility_->selectText(target.element, *place, token);
      if (placed != ax_error::success) co_return false;
    }
    // The application shows the new caret in its own time (a browser passes it on from its page).
    const auto settleBy = std::chrono::steady_clock::now() + kFocusLimit;
    for (;;) {
      const std::optional<DesktopTextRange> now = co_await selectionOf(target.element, secret, token);
      if (now && (place ? *now == *place : now->length == 0)) break;
      if (token.stop_requested() || std::chrono::steady_clock::now() >= settleBy) co_return false;
      co_await sleepFor(Clock::system(), kTypedTextPoll, token);
    }
  }
  const bool entered =
      co_await keyboard_->enterText(std::move(text), mode, target.processID, secret, std::move(landed), token);
  co_return entered;
}

Task<std::optional<DesktopTextRange>> AXDesktopActionExecutor::selectionOf(DesktopElementRef element, bool secret,
                                                                          std::stop_token token) {
  if (secret) co_return (co_await accessibility_->secretText(element, token)).selection;
  co_return (co_await accessibility_->text(element, token)).selection;
}

Task<DesktopResult<QByteArray>> AXDesktopActionExecutor::screenshot(std::stop_token token) {
  bool concealed = false;
  if (auto v = visualizer_.lock()) {
    v->concealForScreenshot();
    concealed = true;
  }
  if (concealed && screenshotSettle_.count() > 0) {
    co_await sleepFor(Clock::system(), screenshotSettle_, token);
  }
  DesktopScreenCapturing::Capture capture;
  if (capture_) {
    capture = co_await capture_->captureCursorScreenAsPNG(kScreenshotMaxDimension, token);
  } else {
    capture.errorDescription = QStringLiteral("Screen capture is not available on this desktop.");
  }
  if (auto v = visualizer_.lock()) v->revealAfterScreenshot();
  if (capture.png) co_return *capture.png;
  co_return DesktopActionError::captureFailed(capture.errorDescription);
}

}  // namespace kestrin
