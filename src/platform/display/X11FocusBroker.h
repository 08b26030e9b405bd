#pragma once
// Lends the keyboard to one of our windows that the window manager never focuses (an
// override-redirect panel) and gives it back afterwards. Taking the focus remembers the window
// that had it and the window manager's active window; handing back returns the focus there, or,
// when that window is gone, to the pointer root, so no window of ours keeps it. Works on a
// connection the caller owns; main thread only.

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace kestrin {

class X11FocusBroker {
 public:
  explicit X11FocusBroker(xcb_connection_t* connection);

  // Gives `window` the keyboard focus. The window that had the focus is remembered, unless the
  // focus already is on `window` (a second take keeps the first one's memory).
  void takeFocus(std::uint32_t window);
  // Returns the focus to the remembered window when it still exists and is viewable (and asks the
  // window manager to activate its top-level window), else to the pointer root. Forgets it. Does
  // nothing while `window` of the last take does not hold the focus and nothing is remembered.
  void handBack();

  // The window that had the focus before the last take, while remembered.
  std::optional<std::uint32_t> remembered() const { return previousFocus_; }
  // The window that holds the keyboard focus now (nothing, or None/PointerRoot as 0 and 1).
  std::optional<std::uint32_t> currentFocus() const;

 private:
  std::optional<std::uint32_t> activeWindow() const;
  bool viewable(std::uint32_t window) const;

  xcb_connection_t* connection_;
  std::uint32_t root_ = 0;
  std::uint32_t taker_ = 0;
  std::optional<std::uint32_t> previousFocus_;
  std::optional<std::uint32_t> previousActive_;
};

}  // namespace kestrin
