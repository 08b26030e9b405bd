#pragma once
// The outcome of a store operation that can fail on the file system: a value (or plain success),
// or the description of what went wrong, which callers print or log as it stands.

#include <QString>
#include <optional>
#include <utility>

namespace kestrin {

template <typename T = void>
class [[nodiscard]] StoreResult {
 public:
  StoreResult(T value) : value_(std::move(value)) {}
  static StoreResult failure(QString description) { return StoreResult(std::nullopt, std::move(description)); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const QString& error() const { return error_; }

 private:
  StoreResult(std::nullopt_t, QString description) : error_(std::move(description)) {}

  std::optional<T> value_;
  QString error_;
};

template <>
class [[nodiscard]] StoreResult<void> {
 public:
  static StoreResult success() { return StoreResult(true, {}); }
  static StoreResult failure(QString description) { return StoreResult(false, std::move(description)); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const QString& error() const { return error_; }

 private:
  StoreResult(bool ok, QString description) : ok_(ok), error_(std::move(description)) {}

  bool ok_;
  QString error_;
};

}  // namespace kestrin
