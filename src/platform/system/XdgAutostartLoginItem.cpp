#include "platform/system/XdgAutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace kestrin {

namespace {

bool isReserved(QChar c) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  return reserved.contains(c);
}

// The desktop-entry escapes of a string value.
QString escapeStringValue(const QString& s) {
  QString out;
  out.reserve(s.size() + 8);
  for (const QChar c : s) {
    if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else out += c;
  }
  return out;
}

// The key=value lines of a desktop entry's main group that this status check reads, without the
// string escapes (none of these keys need them).
QString mainGroupValue(const QString& text, const QString& key) {
  bool inMain = false;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inMain = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inMain) continue;
    const auto eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    if (line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
  }
  return {};
}

// Undoes the desktop-entry string escapes of a value (\s, \n, \t, \r, \\).
QString unescapeStringValue(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c != QLatin1Char('\\') || i + 1 == s.size()) {
      out += c;
      continue;
    }
    const QChar n = s[++i];
    if (n == QLatin1Char('s')) out += QLatin1Char(' ');
    else if (n == QLatin1Char('n')) out += QLatin1Char('\n');
    else if (n == QLatin1Char('t')) out += QLatin1Char('\t');
    else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
    else out += n;
  }
  return out;
}

// The program an Exec line starts: its first argument, unquoted by the desktop-entry rules
// (inside double quotes a backslash escapes the next character), with "%%" read as "%".
QString execProgram(const QString& exec) {
  const QString line = unescapeStringValue(exec);
  QString program;
  bool quoted = false;
  qsizetype i = 0;
  while (i < line.size() && line[i].isSpace()) ++i;
  for (; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c == QLatin1Char('"')) quoted = false;
      else if (c == QLatin1Char('\\') && i + 1 < line.size()) program += line[++i];
      else program += c;
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c.isSpace()) {
      break;
    } else {
      program += c;
    }
  }
  program.replace(QStringLiteral("%%"), QStringLiteral("%"));
  return program;
}

// Whether an Exec program names an executable file: an absolute path as it stands, a bare name
// through PATH as the session's launcher would look it up.
bool programRuns(const QString& program) {
  if (program.isEmpty()) return false;
  if (program.contains(QLatin1Char('/'))) {
    const QFileInfo info(program);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
  }
  return !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executablePath, QString autostartFolder)
    : executablePath_(std::move(executablePath)),
      folder_(autostartFolder.isEmpty() ? defaultAutostartFolder() : std::move(autostartFolder)) {}

QString XdgAutostartLoginItem::defaultAutostartFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The base-directory rules ignore a relative value.
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::entryPath() const { return folder_ + QLatin1Char('/') + QLatin1String(kFileName); }

QString XdgAutostartLoginItem::execArgument(const QString& argument) {
  bool quote = argument.isEmpty();
  for (const QChar c : argument) quote = quote || isReserved(c);
  QString arg;
  if (quote) {
    arg += QLatin1Char('"');
    for (const QChar c : argument) {
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
        arg += QLatin1Char('\\');
      }
      arg += c;
    }
    arg += QLatin1Char('"');
  } else {
    arg = argument;
  }
  arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return escapeStringValue(arg);
}

QByteArray XdgAutostartLoginItem::entryText(const QString& executablePath) {
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=Kestrin\n");
  text += QStringLiteral("Comment=Hold-to-talk voice control\n");
  text += QStringLiteral("Exec=") + execArgument(executablePath) + QLatin1Char('\n');
  text += QStringLiteral("Terminal=false\n");
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

LoginItemStatus XdgAutostartLoginItem::status() const {
  QFile file(entryPath());
  if (!file.exists()) return LoginItemStatus::notRegistered;
  if (!file.open(QIODevice::ReadOnly)) return LoginItemStatus::notRegistered;
  const QString text = QString::fromUtf8(file.readAll());
  // An entry the user (or a settings tool) hid or switched off does not start at login.
  if (mainGroupValue(text, QStringLiteral("Hidden")) == QStringLiteral("true")) return LoginItemStatus::notRegistered;
  if (mainGroupValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false")) {
    return LoginItemStatus::notRegistered;
  }
  // The entry is judged by the program it names: an entry left by an install that has since moved
  // or been removed would start nothing at login, whatever this copy of Kestrin is.
  if (!programRuns(execProgram(mainGroupValue(text, QStringLiteral("Exec"))))) return LoginItemStatus::notFound;
  return LoginItemStatus::enabled;
}

std::optional<QString> XdgAutostartLoginItem::registerItem() {
  const QFileInfo program(executablePath_);
  if (!QDir::isAbsolutePath(executablePath_) || !program.isFile() || !program.isExecutable()) {
    return QStringLiteral("the program %1 is not an executable file").arg(executablePath_);
  }
  if (!QDir().mkpath(folder_)) return QStringLiteral("cannot create the folder %1").arg(folder_);
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  file.write(entryText(executablePath_));
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

std::optional<QString> XdgAutostartLoginItem::unregisterItem() {
  QFile file(entryPath());
  if (!file.exists()) return std::nullopt;
  if (!file.remove()) return file.errorString();
  return std::nullopt;
}

}  // namespace kestrin
