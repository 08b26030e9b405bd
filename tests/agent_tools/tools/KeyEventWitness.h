#pragma once
// Counts every key press and release the X server delivers from any device, synthetic ones
// included: raw XInput 2 events reach every client that asks for them, whichever window has the
// focus. (Xlib stays inside the .cpp: its macros clash with Qt's headers.)

#include <memory>

namespace kestrin::test {

class KeyEventWitness {
 public:
  KeyEventWitness();
  ~KeyEventWitness();
  KeyEventWitness(const KeyEventWitness&) = delete;
  KeyEventWitness& operator=(const KeyEventWitness&) = delete;

  // False without a display or without XInput 2.
  bool ready() const;
  // Key events seen since the last call.
  int drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace kestrin::test
