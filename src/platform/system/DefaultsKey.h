#pragma once
// A setting of the defaults store: its key with the type it holds and the value read while
// nothing is stored, so every reader and writer of the setting agrees on all three.

#include <QString>
#include <QStringView>

namespace kestrin {

// T is bool or int for switches and numbers, QStringView for text (whose fallback is empty).
template <typename T>
struct DefaultsKey {
  const char* name;
  T fallback{};

  QString key() const { return QString::fromLatin1(name); }
};

}  // namespace kestrin
