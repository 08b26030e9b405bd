#pragma once
// Handing a folder, a web page or a settings program to the desktop. The windows hold this
// interface; GioDesktopOpener does it through GIO, and tests record what was asked.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace kestrin {

class DesktopOpening {
 public:
  virtual ~DesktopOpening() = default;
  // Opens the folder in the user's file manager. False when nothing could be started.
  virtual bool openFolder(const QString& path) = 0;
  // Opens a web address with the user's browser. False when nothing could be started.
  virtual bool openURL(const QUrl& url) = 0;
  // Whether a program of that name is on the PATH.
  virtual bool hasProgram(const QString& program) const = 0;
  // Starts argv[0] with the rest as its arguments, never through a shell. False when it could
  // not be started.
  virtual bool startProgram(const QStringList& argv) = 0;
};

}  // namespace kestrin
