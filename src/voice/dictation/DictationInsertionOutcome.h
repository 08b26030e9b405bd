#pragma once

namespace kestrin {

// How an insert of dictated text ended.
enum class DictationInsertionOutcome {
  // The paste keystroke went to the target, it fetched the text, and the clipboard holds what it
  // held before (unless someone put something else on it meanwhile).
  pasted,
  // No paste was made, or the target never took the text: the text stays on the clipboard and
  // what was there before is not put back.
  leftOnClipboard,
  // The clipboard could not be taken, so nothing was pasted and the text is not on the clipboard
  // either: the caller must tell the user, who would otherwise look for it there.
  clipboardUnavailable,
};

}  // namespace kestrin
