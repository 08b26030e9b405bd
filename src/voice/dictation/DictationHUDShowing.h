#pragma once
// The toast: a short text near the bottom of the main screen for a given time. Returns at once.

#include <QString>

namespace kestrin {

class DictationHUDShowing {
 public:
  virtual ~DictationHUDShowing() = default;
  virtual void show(const QString& text, double durationSeconds) = 0;
};

}  // namespace kestrin
