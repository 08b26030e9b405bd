#include "platform/display/X11KeyStroke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrin {

struct X11KeyStroke::Impl {
  Display* display = nullptr;
  bool xtest = false;
};

X11KeyStroke::X11KeyStroke() : d(std::make_unique<Impl>()) {
  d->display = XOpenDisplay(nullptr);
  if (!d->display) return;
  int event = 0, error = 0, major = 0, minor = 0;
  d->xtest = XTestQueryExtension(d->display, &event, &error, &major, &minor);
}

X11KeyStroke::~X11KeyStroke() {
  if (d->display) XCloseDisplay(d->display);
}

bool X11KeyStroke::connected() const { return d->display && d->xtest; }

int X11KeyStroke::releaseHeldModifiers() {
  if (!connected()) return 0;
  char keys[32] = {};
  XQueryKeymap(d->display, keys);
  XModifierKeymap* map = XGetModifierMapping(d->display);
  if (!map) return 0;
  int released = 0;
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    const KeyCode code = map->modifiermap[i];
    if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))) continue;
    XTestFakeKeyEvent(d->display, code, False, CurrentTime);
    keys[code / 8] &= char(~(1 << (code % 8)));  // a key listed under two modifiers goes up once
    ++released;
  }
  XFreeModifiermap(map);
  XSync(d->display, False);
  return released;
}

bool X11KeyStroke::typeChord(const std::vector<std::uint32_t>& modifierKeysyms, std::uint32_t keysym) {
  if (!connected()) return false;
  std::vector<KeyCode> modifiers;
  for (std::uint32_t sym : modifierKeysyms) {
    const KeyCode code = XKeysymToKeycode(d->display, sym);
    if (code == 0) return false;
    modifiers.push_back(code);
  }
  const KeyCode key = XKeysymToKeycode(d->display, keysym);
  if (key == 0) return false;
  for (KeyCode code : modifiers) XTestFakeKeyEvent(d->display, code, True, CurrentTime);
  XTestFakeKeyEvent(d->display, key, True, CurrentTime);
  XTestFakeKeyEvent(d->display, key, False, CurrentTime);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(d->display, *it, False, CurrentTime);
  XSync(d->display, False);
  return true;
}

}  // namespace kestrin
