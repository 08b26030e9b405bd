#pragma once
// The keyboard's modifier keys as the whole session sees them: every change of the held set,
// whichever window has the focus, and the set held right now. Listen-only: nothing is grabbed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrin {

// Held modifiers in a platform-neutral mask. The bits are those the shortcut vocabulary uses.
namespace KeyboardModifier {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alt = 0x80000;
inline constexpr std::uint64_t super = 0x100000;
}  // namespace KeyboardModifier

class KeyboardModifierWatching {
 public:
  using ChangeHandler = std::function<void(std::uint64_t modifiers)>;

  virtual ~KeyboardModifierWatching() = default;

  // Starts delivering each change of the held modifiers (the full mask, on the calling thread's
  // event loop). On failure returns the reason as one line and stays stopped. Starting a started
  // watcher does nothing and succeeds.
  virtual bool start(ChangeHandler onChange, std::string* whyNot) = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // The modifiers held right now, read from the server; nothing when it cannot be asked.
  virtual std::optional<std::uint64_t> currentModifiers() = 0;
  // True while a screen locker covers the screen: keys then belong to the locker, not the user's
  // session.
  virtual bool isScreenLocked() = 0;
};

}  // namespace kestrin
