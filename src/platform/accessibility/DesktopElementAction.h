#pragma once
// The element actions the agent can ask for, and how set_text writes. Raw values are the exact
// strings the tools accept; matching is exact and case-sensitive.

#include <QString>
#include <optional>

namespace kestrin {

enum class DesktopElementAction { press, focus, raise, open, select, showMenu };

enum class DesktopSetTextMode { replace, insert };

QString rawValue(DesktopElementAction action);
std::optional<DesktopElementAction> desktopElementActionFromRaw(const QString& raw);

QString rawValue(DesktopSetTextMode mode);
std::optional<DesktopSetTextMode> desktopSetTextModeFromRaw(const QString& raw);

}  // namespace kestrin
