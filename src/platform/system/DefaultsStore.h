#pragma once
// The "user defaults" store: typed settings under fixed keys, with registered defaults that live
// in memory only (never written to the file). Stores and components take it by reference.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "platform/system/DefaultsKey.h"

namespace kestrin {

class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;

  // The stored value, else the registered default, else an invalid QVariant.
  virtual QVariant value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& v) = 0;
  virtual void remove(const QString& key) = 0;
  // True when a value is stored (registered defaults do not count).
  virtual bool contains(const QString& key) const = 0;
  // Registered defaults answer for keys with no stored value; they are never persisted.
  virtual void registerDefaults(const QVariantMap& defaults) = 0;
  virtual void sync() {}

  bool boolValue(const QString& key, bool fallback = false) const;
  int intValue(const QString& key, int fallback = 0) const;
  double doubleValue(const QString& key, double fallback = 0.0) const;
  QString stringValue(const QString& key, const QString& fallback = {}) const;
  // nullopt when nothing is stored and nothing registered.
  std::optional<QString> optionalString(const QString& key) const;

  void setBool(const QString& key, bool v) { setValue(key, v); }
  void setInt(const QString& key, int v) { setValue(key, v); }
  void setDouble(const QString& key, double v) { setValue(key, v); }
  void setString(const QString& key, const QString& v) { setValue(key, v); }

  // The same through a declared key, with its own fallback.
  bool read(const DefaultsKey<bool>& setting) const { return boolValue(setting.key(), setting.fallback); }
  QString read(const DefaultsKey<QStringView>& setting) const {
    return stringValue(setting.key(), setting.fallback.toString());
  }
  void write(const DefaultsKey<bool>& setting, bool v) { setBool(setting.key(), v); }
};

// Kept in memory only: for tests and for components given no persistent store.
class MemoryDefaultsStore final : public DefaultsStore {
 public:
  QVariant value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& v) override { values_[key] = v; }
  void remove(const QString& key) override { values_.remove(key); }
  bool contains(const QString& key) const override { return values_.contains(key); }
  void registerDefaults(const QVariantMap& defaults) override;

 private:
  QVariantMap values_;
  QVariantMap registered_;
};

}  // namespace kestrin
