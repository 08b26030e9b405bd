#pragma once
// "Is this object still alive?" is asked one way across the code: through a QPointer, checked
// after every suspension or posted call that may outlive the object. A QObject hands out
// QPointer<Self>(this); a class that is no QObject holds a Lifetime and hands out its watch(),
// which turns null when the Lifetime goes, just as a QPointer does when its object is deleted.

#include <QObject>
#include <QPointer>

namespace kestrin {

class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  QPointer<QObject> watch() { return &token_; }

 private:
  QObject token_;
};

}  // namespace kestrin
