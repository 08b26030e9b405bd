#pragma once
// The system-wide dictation pipeline as the coordinator drives it: the dictation shortcut's press
// and release. Its guards, recording and insertion are its own business.

namespace kestrin {

class SystemDictationControlling {
 public:
  virtual ~SystemDictationControlling() = default;
  virtual void handlePressed() = 0;
  virtual void handleReleased() = 0;
};

}  // namespace kestrin
