#pragma once
// Results that cross the desktop executor's interface: a snapshot's text and id count, the
// outcome of an action or text update, and the errors with the exact texts the agent reads.

#include <QByteArray>
#include <QString>
#include <variant>

namespace kestrin {

struct DesktopSnapshotResult {
  QString text;
  int elementCount = 0;
  bool operator==(const DesktopSnapshotResult&) const = default;
};

struct DesktopActionOutcome {
  bool success = false;
  QString message;
  bool operator==(const DesktopActionOutcome&) const = default;
};

struct DesktopActionError {
  enum class Kind { appNotFound, staleElement, captureFailed, accessibilityPermissionMissing };
  Kind kind = Kind::captureFailed;
  QString payload;

  static DesktopActionError appNotFound(QString name) { return {Kind::appNotFound, std::move(name)}; }
  static DesktopActionError staleElement(QString id) { return {Kind::staleElement, std::move(id)}; }
  static DesktopActionError captureFailed(QString message) { return {Kind::captureFailed, std::move(message)}; }
  static DesktopActionError accessibilityPermissionMissing() { return {Kind::accessibilityPermissionMissing, {}}; }

  // The sentence the agent reads; the payload goes in unchanged.
  QString toolMessage() const;
  bool operator==(const DesktopActionError&) const = default;
};

// Success with a value, or a DesktopActionError.
template <class T>
using DesktopResult = std::variant<T, DesktopActionError>;

}  // namespace kestrin
