#pragma once
// The built application as a person starts it in the headless desktop, with a home folder of its
// own: its settings file, what it prints, its windows found by title through the X server, and
// its elements found and pressed through AT-SPI as the agent's tools do.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "support/SharedAccessibilityService.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/system/IniDefaultsStore.h"
#include "support/EventLoop.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {

using namespace std::chrono_literals;

// The folders and settings of one user, shared by every launch in a test.
class KestrinUserHome {
 public:
  KestrinUserHome() { EXPECT_TRUE(dir_.isValid()); }

  QString path(const QString& relative = {}) const { return relative.isEmpty() ? dir_.path() : dir_.filePath(relative); }
  QString settingsFile() const { return path(QStringLiteral(".config/Kestrin/Kestrin.ini")); }
  QString historyFile() const { return path(QStringLiteral(".local/share/Kestrin/history/history.jsonl")); }
  // The settings file as Kestrin reads and writes it.
  std::unique_ptr<IniDefaultsStore> settings() const { return std::make_unique<IniDefaultsStore>(settingsFile()); }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral(".cache")));
    env.remove(QStringLiteral("KestrinAnalyticsProjectToken"));
    return env;
  }

 private:
  QTemporaryDir dir_;
};

// One launch of the built binary.
class KestrinAppUnderTest {
 public:
  explicit KestrinAppUnderTest(const KestrinUserHome& home) {
    process.setProcessEnvironment(home.environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process, &QProcess::readyRead, [this] { output_ += QString::fromUtf8(process.readAll()); });
  }
  ~KestrinAppUnderTest() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

  void start() {
    process.start(QStringLiteral(KESTRIN_APP_BINARY), {});
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  qint64 pid() const { return process.processId(); }
  const QString& output() {
    output_ += QString::fromUtf8(process.readAll());
    return output_;
  }
  bool waitForOutput(const QString& text, std::chrono::milliseconds limit = 30s) {
    return runUntil([&] { return output().contains(text); }, limit);
  }
  bool waitForExit(std::chrono::milliseconds limit = 30s) {
    return runUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
  }

  // Whether a viewable window of this process has exactly this title.
  bool showsWindow(const QString& title) const {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                              QString::number(process.processId()), QStringLiteral("--name"),
                              QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')}) == 0;
  }
  bool waitForWindow(const QString& title, std::chrono::milliseconds limit = 30s) const {
    return runUntil([&] { return showsWindow(title); }, limit);
  }

  // Clicks the collapsed island (the top centre of its window), which opens the panel.
  void clickIsland() const {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                  QString::number(process.processId()), QStringLiteral("--name"), QStringLiteral("^Kestrin$"),
                  QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")});
    ASSERT_TRUE(search.waitForFinished(10000));
    const QString shell = QString::fromUtf8(search.readAllStandardOutput());
    const auto value = [&](const char* key) {
      const auto m = QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                        QRegularExpression::MultilineOption)
                         .match(shell);
      return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    ASSERT_GE(value("WIDTH"), 1) << shell.toStdString();
    const QString x = QString::number(value("X") + value("WIDTH") / 2);
    const QString y = QString::number(value("Y") + 12);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), x, y}), 0);
    runUntil([] { return false; }, 300ms);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}), 0);
  }

  // Ends it with SIGTERM; true when it quit by itself with status 0.
  bool quit() {
    if (process.state() == QProcess::NotRunning) return false;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!waitForExit(20s)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

  QProcess process;

 private:
  QString output_;
};

// Kestrin's windows through AT-SPI, as the agent's tools read and press them.
class KestrinAccessibility {
 public:
  // A snapshot of the application's windows; nothing when it is not on the bus.
  std::optional<QString> snapshot() {
    auto result = runTask(executor_.snapshot(QStringLiteral("Kestrin"), {}), 20s);
    if (const auto* s = std::get_if<DesktopSnapshotResult>(&result)) return s->text;
    return std::nullopt;
  }
  // The id of an element whose snapshot line carries "name".
  static std::optional<QString> elementID(const QString& text, const QString& name) {
    const QRegularExpression line(QStringLiteral("\\[(e\\d+)\\][^\\n]*\"%1\"").arg(QRegularExpression::escape(name)));
    const auto m = line.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
  }
  // Presses the element named `name`, waiting for it to appear; false when it never did.
  bool press(const QString& name, std::chrono::milliseconds limit = 20s) {
    std::optional<QString> id;
    runUntil(
        [&] {
          const std::optional<QString> shown = snapshot();
          if (shown) lastSnapshot = *shown;
          id = shown ? elementID(*shown, name) : std::nullopt;
          return id.has_value();
        },
        limit);
    if (!id) return false;
    return runTask(executor_.perform(DesktopElementAction::press, *id, {})).success;
  }
  bool shows(const QString& text, std::chrono::milliseconds limit = 20s) {
    return runUntil(
        [&] {
          const std::optional<QString> shown = snapshot();
          if (shown) lastSnapshot = *shown;
          return shown && shown->contains(text);
        },
        limit);
  }

  QString lastSnapshot;

 private:
  AXDesktopActionExecutor executor_{sharedService(), [] { return true; }};
};

}  // namespace kestrin::test
