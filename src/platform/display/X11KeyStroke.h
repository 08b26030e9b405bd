#pragma once
// Keys typed through the XTest extension on a connection of its own, as if on the keyboard:
// the chords that paste, and the release of modifiers the user still holds down.

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrin {

class X11KeyStroke {
 public:
  // Connects to $DISPLAY; without a display or without XTest nothing can be typed.
  X11KeyStroke();
  ~X11KeyStroke();
  X11KeyStroke(const X11KeyStroke&) = delete;
  X11KeyStroke& operator=(const X11KeyStroke&) = delete;

  bool connected() const;
  // Lets go of every modifier key that is down now (a key-up for each), so that a chord is not
  // mixed with the keys of a shortcut still held. Returns how many were down.
  int releaseHeldModifiers();
  // Presses the modifiers in order, types key, and lets the modifiers go in reverse order. Keys
  // are keysyms (XK_Control_L, XK_v). False when not connected or a key has no keycode (then
  // nothing is typed).
  bool typeChord(const std::vector<std::uint32_t>& modifierKeysyms, std::uint32_t keysym);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace kestrin
