#pragma once
// A desktop executor that records each call as one line of text and answers with the results a
// test set beforehand.

#include <QStringList>

#include "agent_tools/desktop/DesktopActionExecuting.h"
#include "platform/accessibility/DesktopElementAction.h"

namespace kestrin::test {

class FakeDesktopActionExecutor final : public DesktopActionExecuting {
 public:
  // "snapshot <frontmost>", "snapshot 'Editor'", "perform press 'e2'",
  // "setText 'hi' 'focused' replace", "screenshot".
  QStringList calls;
  DesktopResult<DesktopSnapshotResult> snapshotResult = DesktopSnapshotResult{QStringLiteral("[e1] AXApplication"), 1};
  DesktopActionOutcome actionOutcome{true, QStringLiteral("ok")};
  DesktopResult<QByteArray> screenshotResult = QByteArray("\x89PNG\r\n\x1a\n", 8);

  Task<DesktopResult<DesktopSnapshotResult>> snapshot(std::optional<QString> appName, std::stop_token) override {
    calls << QStringLiteral("snapshot ") + (appName ? quoted(*appName) : QStringLiteral("<frontmost>"));
    co_return snapshotResult;
  }
  Task<DesktopActionOutcome> perform(DesktopElementAction action, QString elementID, std::stop_token) override {
    calls << QStringLiteral("perform ") + rawValue(action) + QLatin1Char(' ') + quoted(elementID);
    co_return actionOutcome;
  }
  Task<DesktopActionOutcome> setText(QString text, QString elementID, DesktopSetTextMode mode,
                                     std::stop_token) override {
    calls << QStringLiteral("setText ") + quoted(text) + QLatin1Char(' ') + quoted(elementID) + QLatin1Char(' ') +
                 rawValue(mode);
    co_return actionOutcome;
  }
  Task<DesktopResult<QByteArray>> screenshot(std::stop_token) override {
    calls << QStringLiteral("screenshot");
    co_return screenshotResult;
  }

 private:
  static QString quoted(const QString& s) { return QLatin1Char('\'') + s + QLatin1Char('\''); }
};

}  // namespace kestrin::test
