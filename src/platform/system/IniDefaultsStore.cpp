#include "platform/system/IniDefaultsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrin {

QString IniDefaultsStore::defaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/.config";
  return base + "/Kestrin/Kestrin.ini";
}

IniDefaultsStore::IniDefaultsStore() : IniDefaultsStore(defaultPath()) {}

IniDefaultsStore::IniDefaultsStore(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

IniDefaultsStore::~IniDefaultsStore() { settings_->sync(); }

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

void IniDefaultsStore::sync() { settings_->sync(); }

QString IniDefaultsStore::path() const { return settings_->fileName(); }

}  // namespace kestrin
