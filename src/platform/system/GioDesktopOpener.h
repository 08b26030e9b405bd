#pragma once
// Folders, web pages and settings programs handed to the desktop through GIO: a folder goes to
// the default handler of directories, an address to the default handler of its scheme, a program
// is started from an argument list (never a shell). Every program starts in a session of its own
// with /dev/null for its standard streams and is never left as our child.

#include "platform/system/DesktopOpening.h"

namespace kestrin {

class GioDesktopOpener final : public DesktopOpening {
 public:
  bool openFolder(const QString& path) override;
  bool openURL(const QUrl& url) override;
  bool hasProgram(const QString& program) const override;
  bool startProgram(const QStringList& argv) override;
};

}  // namespace kestrin
