#pragma once
// The application that was frontmost when a dictation began: its desktop-entry id and its name
// as the user sees it. Only the id decides anything; the name is carried along.

#include <QString>
#include <optional>

#include "voice/dictation/DictationAppCategory.h"

namespace kestrin {

struct DictationAppContext {
  std::optional<QString> bundleIdentifier;  // the desktop-entry id ("org.gnome.Terminal")
  std::optional<QString> localizedName;

  DictationAppCategory category() const { return dictationAppCategory(bundleIdentifier); }
  bool isTerminal() const { return dictationAppIsTerminal(bundleIdentifier); }

  friend bool operator==(const DictationAppContext&, const DictationAppContext&) = default;
};

}  // namespace kestrin
