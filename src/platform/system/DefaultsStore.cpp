/*
 * Typed reading over the one virtual value() lookup. Each reader returns its fallback when nothing
 * is stored or registered, or when the value will not convert. The in-memory store answers from
 * stored values first, then from registered defaults.
 */
#include "platform/system/DefaultsStore.h"

namespace kestrin {

namespace {
// INI files hand every value back as a string; read "true"/"1"/"yes" as true like the defaults
// system does for string-typed booleans.
bool toBool(const QVariant& v, bool fallback) {
  if (!v.isValid()) return fallback;
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    if (s == "true" || s == "yes" || s == "1") return true;
    // An empty string reads as false, not as the fallback. Other text is tried as a number: "2.5"
    // gives true, "0.0" gives false, "maybe" gives the fallback.
    if (s == "false" || s == "no" || s == "0" || s.isEmpty()) return false;
    bool ok = false;
    const double d = s.toDouble(&ok);
    return ok ? d != 0.0 : fallback;
  }
  // Values that are not strings use QVariant's own bool conversion.
  return v.toBool();
}
}  // namespace

bool DefaultsStore::boolValue(const QString& key, bool fallback) const { return toBool(value(key), fallback); }

int DefaultsStore::intValue(const QString& key, int fallback) const {
  bool ok = false;
  // An invalid QVariant or unconvertible text such as "abc" leaves ok false, so the fallback is
  // returned.
  const int v = value(key).toInt(&ok);
  return ok ? v : fallback;
}

double DefaultsStore::doubleValue(const QString& key, double fallback) const {
  bool ok = false;
  const double v = value(key).toDouble(&ok);
  return ok ? v : fallback;
}

QString DefaultsStore::stringValue(const QString& key, const QString& fallback) const {
  const QVariant v = value(key);
  return v.isValid() ? v.toString() : fallback;
}

std::optional<QString> DefaultsStore::optionalString(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  return v.toString();
}

QVariant MemoryDefaultsStore::value(const QString& key) const {
  auto it = values_.find(key);
  if (it != values_.end()) return *it;
  // When no default is registered, QVariantMap::value returns an invalid QVariant, which is what
  // the typed readers treat as missing.
  return registered_.value(key);
}

void MemoryDefaultsStore::registerDefaults(const QVariantMap& defaults) {
  // A later registration replaces an earlier one for the same key. Other keys and stored values
  // are left as they are.
  for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_[it.key()] = it.value();
}

}  // namespace kestrin
