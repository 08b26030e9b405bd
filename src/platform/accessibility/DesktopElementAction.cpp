/*
 * Maps each element action and set_text mode to the exact string the tools accept and back again.
 * Actions go both ways through one table of pairs, so the two directions cannot drift apart. A
 * string that matches nothing gives no value.
 */
#include "platform/accessibility/DesktopElementAction.h"

#include <array>
#include <utility>

namespace kestrin {

namespace {

// One pair per enum value, six in all. An action left out of this table would make rawValue return
// an empty string for it.
constexpr std::array<std::pair<DesktopElementAction, const char*>, 6> kActions{{
    {DesktopElementAction::press, "press"},
    {DesktopElementAction::focus, "focus"},
    {DesktopElementAction::raise, "raise"},
    {DesktopElementAction::open, "open"},
    {DesktopElementAction::select, "select"},
    {DesktopElementAction::showMenu, "showMenu"},
}};

}  // namespace

QString rawValue(DesktopElementAction action) {
  for (const auto& [a, name] : kActions) {
    if (a == action) return QString::fromLatin1(name);
  }
  return {};
}

// Exact, case-sensitive comparison: "Press" or "show_menu" gives no value.
std::optional<DesktopElementAction> desktopElementActionFromRaw(const QString& raw) {
  for (const auto& [a, name] : kActions) {
    if (raw == QLatin1String(name)) return a;
  }
  return std::nullopt;
}

// Every mode other than replace is written as "insert".
QString rawValue(DesktopSetTextMode mode) {
  return mode == DesktopSetTextMode::replace ? QStringLiteral("replace") : QStringLiteral("insert");
}

std::optional<DesktopSetTextMode> desktopSetTextModeFromRaw(const QString& raw) {
  if (raw == QLatin1String("replace")) return DesktopSetTextMode::replace;
  if (raw == QLatin1String("insert")) return DesktopSetTextMode::insert;
  return std::nullopt;
}

}  // namespace kestrin
