#pragma once
// Records the folders, addresses and programs handed to the desktop; says which programs exist.

#include <QSet>
#include <vector>

#include "platform/system/DesktopOpening.h"

namespace kestrin::test {

class FakeDesktopOpener final : public DesktopOpening {
 public:
  QSet<QString> installedPrograms;
  std::vector<QString> openedFolders;
  std::vector<QUrl> openedURLs;
  std::vector<QStringList> startedPrograms;

  bool openFolder(const QString& path) override {
    openedFolders.push_back(path);
    return true;
  }
  bool openURL(const QUrl& url) override {
    openedURLs.push_back(url);
    return true;
  }
  bool hasProgram(const QString& program) const override { return installedPrograms.contains(program); }
  bool startProgram(const QStringList& argv) override {
    startedPrograms.push_back(argv);
    return true;
  }
};

}  // namespace kestrin::test
