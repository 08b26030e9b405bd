#pragma once
// The persistent defaults store: an INI file, by default $XDG_CONFIG_HOME/Kestrin/Kestrin.ini.

#include <QSettings>
#include <memory>

#include "platform/system/DefaultsStore.h"

namespace kestrin {

class IniDefaultsStore final : public DefaultsStore {
 public:
  // The user's store under $XDG_CONFIG_HOME/Kestrin (~/.config/Kestrin).
  IniDefaultsStore();
  // A store in an explicit file (tests, tools). The file's folder is the store's own: it and the
  // file are kept readable by their owner only (0700 and 0600), also when they already existed.
  explicit IniDefaultsStore(const QString& path);
  ~IniDefaultsStore() override;

  QVariant value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& v) override;
  void remove(const QString& key) override;
  bool contains(const QString& key) const override;
  void registerDefaults(const QVariantMap& defaults) override;
  void sync() override;

  QString path() const;
  static QString defaultPath();

 private:
  void restrictFiles() const;

  std::unique_ptr<QSettings> settings_;
  QVariantMap registered_;
};

}  // namespace kestrin
