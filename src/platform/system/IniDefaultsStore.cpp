#include "platform/system/IniDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <fcntl.h>
#include <unistd.h>

#include "platform/system/DataFolders.h"

namespace kestrin {

QString IniDefaultsStore::defaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/.config";
  return base + "/Kestrin/Kestrin.ini";
}

IniDefaultsStore::IniDefaultsStore() : IniDefaultsStore(defaultPath()) {}

IniDefaultsStore::IniDefaultsStore(const QString& path) {
  DataFolders::ensurePrivateFolder(QFileInfo(path).absolutePath());
  // The file holds the workspace, the agent's path and the analytics token. QSettings writes it
  // through a temporary file that takes over the permissions of the file it replaces, so a file
  // made 0600 now stays so whenever QSettings writes it, also from its own deferred sync.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
  restrictFiles();
}

IniDefaultsStore::~IniDefaultsStore() { sync(); }

void IniDefaultsStore::restrictFiles() const {
  const QString file = settings_->fileName();
  DataFolders::restrictToOwner(QFileInfo(file).absolutePath());
  DataFolders::restrictToOwner(file);
}

QVariant IniDefaultsStore::value(const QString& key) const {
  if (settings_->contains(key)) return settings_->value(key);
  return registered_.value(key);
}

void IniDefaultsStore::setValue(const QString& key, const QVariant& v) { settings_->setValue(key, v); }

void IniDefaultsStore::remove(const QString& key) { settings_->remove(key); }

bool IniDefaultsStore::contains(const QString& key) const { return settings_->contains(key); }

void IniDefaultsStore::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_[it.key()] = it.value();
}

void IniDefaultsStore::sync() {
  settings_->sync();
  restrictFiles();
}

QString IniDefaultsStore::path() const { return settings_->fileName(); }

}  // namespace kestrin
