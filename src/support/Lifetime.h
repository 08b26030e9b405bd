#pragma once
// "Is this object still alive?" is asked one way across the code: through a QPointer, checked
// after every suspension or posted call that may outlive the object. A QObject hands out
// QPointer<Self>(this); a class that is no QObject holds a Lifetime and hands out its watch(),
// which turns null when the Lifetime goes, just as a QPointer does when its object is deleted.

#include <QObject>
#include <QPointer>

#include <memory>

namespace kestrin {

class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  QPointer<QObject> watch() { return token_.get(); }
  // Ends the lifetime early, for a destructor that must stop what it still runs before its
  // members go: every watch turns null now.
  void end() { token_.reset(); }

 private:
  std::unique_ptr<QObject> token_ = std::make_unique<QObject>();
};

}  // namespace kestrin
