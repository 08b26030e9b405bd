#include "app/KestrinKeyboardTextEntry.h"

#include "platform/display/X11ActiveWindow.h"
#include "platform/display/X11KeyStroke.h"
#include "support/Sleep.h"
#include "voice/dictation/DictationPasteInserter.h"
#include "voice/dictation/DictationPasteboardSnapshot.h"

// Xlib's keysyms last: its macros clash with Qt's headers.
#include <X11/keysym.h>

namespace kestrin {

namespace {

// Between the window becoming active and the first key, as dictation waits.
constexpr std::chrono::milliseconds kActivateSettle{80};
constexpr std::chrono::milliseconds kActivateLimit{1500};
constexpr std::chrono::milliseconds kActivatePoll{20};

}  // namespace

struct KestrinKeyboardTextEntry::Keys {
  explicit Keys(ClipboardAccessing& c)
      : clipboard(c), paste(DictationPasteInserter::typePasteChord(&keys, nullptr)) {}

  bool isFrontmost(qint64 pid) {
    const std::optional<std::uint32_t> active = windows.activeWindow();
    const std::optional<pid_t> owner = active ? windows.windowPid(*active) : std::nullopt;
    return owner && qint64(*owner) == pid;
  }

  ClipboardAccessing& clipboard;
  X11ActiveWindow windows;
  X11KeyStroke keys;
  DictationPasteInserter::PostCommandV paste;
};

KestrinKeyboardTextEntry::KestrinKeyboardTextEntry(ClipboardAccessing& clipboard)
    : keys_(std::make_unique<Keys>(clipboard)) {}

KestrinKeyboardTextEntry::~KestrinKeyboardTextEntry() = default;

Task<bool> KestrinKeyboardTextEntry::enterText(QString text, DesktopSetTextMode mode, qint64 processID, bool secret,
                                               Landed landed, std::stop_token token) {
  Keys& k = *keys_;
  if (!k.keys.connected()) co_return false;
  // A window that is active already is not asked again: a browser answers each activation by
  // moving its focus about for a moment, and keys typed meanwhile are lost.
  if (!k.isFrontmost(processID)) {
    if (!DictationPasteInserter::activateWindowOf(&k.windows)(processID)) co_return false;
    const auto deadline = std::chrono::steady_clock::now() + kActivateLimit;
    while (!k.isFrontmost(processID)) {
      if (token.stop_requested() || std::chrono::steady_clock::now() >= deadline) co_return false;
      co_await sleepFor(Clock::system(), kActivatePoll, token);
    }
    co_await sleepFor(Clock::system(), kActivateSettle, token);
  }
  if (mode == DesktopSetTextMode::replace) {
    // Whatever the user still holds would change the keys into another shortcut.
    k.keys.releaseHeldModifiers();
    if (!k.keys.typeChord({XK_Control_L}, XK_a)) co_return false;
    if (text.isEmpty()) {
      if (!k.keys.typeChord({}, XK_BackSpace)) co_return false;
      const bool emptied = co_await landed();
      co_return emptied;
    }
  }
  if (text.isEmpty()) {
    const bool unchanged = co_await landed();
    co_return unchanged;
  }
  // Pasted as dictation pastes: the text on the clipboard, the paste chord, and what the
  // clipboard held put back afterwards unless someone else has set it meanwhile.
  DictationPasteboardSnapshot::Snapshot previous = co_await DictationPasteboardSnapshot::capture(&k.clipboard, token);
  std::vector<ClipboardItem> items;
  items.push_back(secret ? secretTextClipboardItem(text) : plainTextClipboardItem(text));
  const std::uint64_t write = co_await k.clipboard.write(std::move(items));
  if (write == 0) co_return false;
  const bool typed = k.paste(processID);
  if (secret) {
    // A password stays on the clipboard no longer than the paste needs. A browser fetches the
    // text as soon as the clipboard changes and again for the paste, some time later: the
    // clipboard goes back once the field shows the paste (its character count) or the wait for it
    // ends. Never fetched, it goes back at once.
    const bool fetched = typed && co_await k.clipboard.waitUntilFetched(write, DictationPasteInserter::Delays{}.fetchLimit, token);
    const bool there = fetched && co_await landed();
    if (k.clipboard.holds(write)) co_await DictationPasteboardSnapshot::restore(std::move(previous), &k.clipboard);
    co_return there;
  }
  const bool there = typed && co_await landed();
  if (k.clipboard.holds(write)) co_await DictationPasteboardSnapshot::restore(std::move(previous), &k.clipboard);
  co_return there;
}

}  // namespace kestrin
