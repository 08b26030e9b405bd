/*
 * Answers the snapshot walk with synchronous libatspi calls, one element at a time, and caches
 * each element's results by reference, so roles, parents and state sets are read once. A call that
 * fails with a timeout sets frozen_. From then on, reads that would reach the application are
 * skipped and give empty or default answers, so the walk ends quickly with what it already has.
 * Parents are recorded as children are listed, which lets isShown climb the ancestor chain from
 * the cache. Cached state sets are owned here until destruction.
 */
#include "platform/accessibility/AtspiElementReader.h"

#include <algorithm>

#include "platform/accessibility/AtspiObject.h"
#include "platform/accessibility/AtspiRoleTable.h"
#include "support/Text.h"

namespace kestrin {

using atspi_object::errorText;
using atspi_object::extentsOf;
using atspi_object::takeString;
using atspi_table::kMaxStringChars;

AtspiElementReader::AtspiElementReader(AtspiElementTable& elements, std::chrono::steady_clock::time_point deadline,
                                       int focusSearchLimit)
    : elements_(elements), deadline_(deadline), focusSearchLimit_(focusSearchLimit) {}

// Each cached state set holds the reference taken in stateSet(), and that reference is dropped
// here.
AtspiElementReader::~AtspiElementReader() {
  for (auto& [ref, c] : cache_) {
    if (c.states) g_object_unref(c.states);
  }
}

std::optional<QString> AtspiElementReader::role(DesktopElementRef ref) {
  // The AX role needs more reads only for some roles: the parent for menus and windows, MULTI_LINE
  // for text and entries, and EDITABLE for paragraphs.
  auto& c = cache(ref);
  if (c.axRole) return c.axRole;
  const auto r = atspiRole(ref);
  if (!r) return std::nullopt;
  std::optional<int> parentRole;
  if (*r == ATSPI_ROLE_MENU || *r == ATSPI_ROLE_MENU_ITEM || *r == ATSPI_ROLE_POPUP_MENU ||
      atspi_table::isWindowRole(*r, std::nullopt)) {
    parentRole = parentAtspiRole(ref);
  }
  bool multiLine = false;
  if (*r == ATSPI_ROLE_TEXT || *r == ATSPI_ROLE_ENTRY) multiLine = hasState(ref, ATSPI_STATE_MULTI_LINE);
  const bool editable = *r == ATSPI_ROLE_PARAGRAPH && hasState(ref, ATSPI_STATE_EDITABLE);
  // The entry is looked up afresh, because the reads above add cache entries of their own.
  auto& c2 = cache(ref);
  c2.axRole = atspi_table::axRole(*r, parentRole, multiLine, editable);
  return c2.axRole;
}

std::optional<int> AtspiElementReader::parentAtspiRole(DesktopElementRef ref) {
  auto& c = cache(ref);
  // The parent is asked for only while it is unknown; children() also fills it in when it lists a
  // parent. A failed read leaves it unknown, so it is tried again next time.
  if (!c.parent) {
    if (auto* obj = elements_.object(ref); obj && !frozen_) {
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(obj, &error);
      check(error);
      if (parent) {
        cache(ref).parent = elements_.refFor(parent);
        g_object_unref(parent);
      }
    }
  }
  const auto parent = cache(ref).parent;
  return parent ? atspiRole(*parent) : std::nullopt;
}

DesktopUINode AtspiElementReader::readNode(DesktopElementRef ref, const QString& axRole) {
  DesktopUINode node;
  node.role = axRole;
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj || frozen_) return node;
  GError* error = nullptr;
  const auto r = atspiRole(ref);
  if (r) {
    // The role's own name ("push button"), known locally: no round trip to the application.
    node.roleDescription = takeString(atspi_role_get_name(static_cast<AtspiRole>(*r)));
  }
  const QString given = takeString(atspi_accessible_get_name(obj, &error));
  check(error);
  // The name as a label of its own, without a look below: what decides whether the text is read.
  const QString name = toolkit_.label(given, r == ATSPI_ROLE_LABEL, {});
  // Only when the name alone yields no title is the costlier look below tried. That search lists
  // children down to AtspiToolkit::kLabelDepth levels.
  const QString title = name.isEmpty() ? toolkit_.label(given, r == ATSPI_ROLE_LABEL, [this, ref](const QString& text) {
    return labelBelowShows(ref, text, 0);
  }) : name;
  if (!title.trimmed().isEmpty()) node.title = title;
  const QString description = frozen_ ? QString() : takeString(atspi_accessible_get_description(obj, &error));
  check(error);
  if (!description.trimmed().isEmpty()) node.hint = description;

  if (auto* states = stateSet(ref)) {
    // An element counts as enabled with either ENABLED or SENSITIVE. A window counts as focused
    // when ACTIVE, and any other element when FOCUSED. Without a state set, both fields keep the
    // node's defaults.
    node.isEnabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) ||
                     atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
    node.isFocused = axRole == QLatin1String("AXWindow") ? atspi_state_set_contains(states, ATSPI_STATE_ACTIVE)
                                                        : atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  }
  if (frozen_) return node;

  // The caller owns the names and the array, so each name is freed as it is read and the array
  // after the loop.
  GArray* ifaces = atspi_accessible_get_interfaces(obj);
  bool text = false, value = false, action = false;
  if (ifaces) {
    for (guint i = 0; i < ifaces->len; ++i) {
      const gchar* n = g_array_index(ifaces, gchar*, i);
      text = text || g_strcmp0(n, "Text") == 0;
      value = value || g_strcmp0(n, "Value") == 0;
      action = action || g_strcmp0(n, "Action") == 0;
      g_free(g_array_index(ifaces, gchar*, i));
    }
    g_array_free(ifaces, TRUE);
  }
  // A password field's text is never read: it is the secret, or bullets that tell its length.
  const bool password = r && *r == ATSPI_ROLE_PASSWORD_TEXT;
  // Text is read for editable fields, and for text elements whose name gives no title, up to
  // kMaxStringChars characters. A count of 0 assigns an empty value, while a failed count leaves
  // value as it was.
  if (!password && text && (hasState(ref, ATSPI_STATE_EDITABLE) || name.trimmed().isEmpty()) && !frozen_) {
    // The interface objects are null when libatspi could not confirm the interface in time.
    if (AtspiText* t = atspi_accessible_get_text_iface(obj)) {
      const int count = atspi_text_get_character_count(t, &error);
      if (!check(error)) {
        if (count > 0 && !frozen_) {
          node.value = takeString(atspi_text_get_text(t, 0, std::min(count, kMaxStringChars), &error));
          check(error);
        } else if (count == 0) {
          node.value = QString();
        }
      }
      g_object_unref(t);
    }
  } else if (!password && value && !frozen_ && atspi_table::showsNumericValue(axRole)) {
    if (AtspiValue* v = atspi_accessible_get_value_iface(obj)) {
      const double current = atspi_value_get_current_value(v, &error);
      if (!check(error)) node.value = QString::fromStdString(text::shortest(current));
      g_object_unref(v);
    }
  }
  // Only windows get a frame.
  if (axRole == QLatin1String("AXWindow") && !frozen_) {
    node.frame = extentsOf(obj, &error);
    check(error);
  }
  AtspiAction* a = action && !frozen_ ? atspi_accessible_get_action_iface(obj) : nullptr;
  if (a) {
    const int n = atspi_action_get_n_actions(a, &error);
    check(error);
    // Names are mapped and deduplicated, so two toolkit names that map to the same action give one
    // entry. Names without a mapping are dropped.
    for (int i = 0; i < n && !frozen_; ++i) {
      // The action's programmatic name: GTK localizes the description, never the name.
      const QString actionName = takeString(atspi_action_get_action_name(a, i, &error));
      check(error);
      const auto mapped = atspi_table::actionForName(actionName);
      if (mapped && std::find(node.supportedActions.begin(), node.supportedActions.end(), *mapped) ==
                        node.supportedActions.end()) {
        node.supportedActions.push_back(*mapped);
      }
    }
    g_object_unref(a);
  }
  return node;
}

// A negative count from the application is clamped to 0, and a failed read also gives 0.
int AtspiElementReader::childCount(DesktopElementRef ref) {
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj || frozen_) return 0;
  GError* error = nullptr;
  const int n = atspi_accessible_get_child_count(obj, &error);
  if (check(error)) return 0;
  return std::max(0, n);
}

// Depth 0 is the element itself and is never compared. Below it, any label whose name equals text
// matches. A label at depth kLabelDepth is still compared, but its children are not listed.
bool AtspiElementReader::labelBelowShows(DesktopElementRef ref, const QString& text, int depth) {
  if (depth > 0 && atspiRole(ref) == ATSPI_ROLE_LABEL) {
    AtspiAccessible* obj = elements_.object(ref);
    GError* error = nullptr;
    const QString name = obj && !frozen_ ? takeString(atspi_accessible_get_name(obj, &error)) : QString();
    check(error);
    if (name == text) return true;
  }
  if (depth >= AtspiToolkit::kLabelDepth) return false;
  for (const auto child : children(ref, -1)) {
    if (labelBelowShows(child, text, depth + 1)) return true;
  }
  return false;
}

std::vector<DesktopElementRef> AtspiElementReader::children(DesktopElementRef ref, int limit) {
  std::vector<DesktopElementRef> out;
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj || frozen_) return out;
  // A limit of -1 means all children. A child whose read fails is skipped, so the result can be
  // shorter than n and positions may not match the application's indexes.
  int n = childCount(ref);
  if (limit >= 0) n = std::min(n, limit);
  for (int i = 0; i < n && !expired(); ++i) {
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, &error);
    if (check(error) || !child) continue;
    const auto childRef = elements_.refFor(child);
    g_object_unref(child);
    cache(childRef).parent = ref;
    out.push_back(childRef);
  }
  return out;
}

bool AtspiElementReader::isShown(DesktopElementRef ref) {
  auto* s = stateSet(ref);
  // Without a state set the element is treated as shown, so a failed read does not hide it.
  if (!s) return true;
  // A viewport and what lies below it (see AtspiToolkit::hides).
  bool belowViewport = atspiRole(ref) == ATSPI_ROLE_VIEWPORT;
  // Climbs only through parents already in the cache; no parent lookups are made here.
  for (auto parent = cache(ref).parent; parent && !belowViewport; parent = cache(*parent).parent) {
    belowViewport = atspiRole(*parent) == ATSPI_ROLE_VIEWPORT;
  }
  return !toolkit_.hides(true, atspi_state_set_contains(s, ATSPI_STATE_SHOWING),
                         atspi_state_set_contains(s, ATSPI_STATE_VISIBLE), belowViewport);
}

bool AtspiElementReader::makesChildrenOnDemand(DesktopElementRef ref) { return hasState(ref, ATSPI_STATE_MANAGES_DESCENDANTS); }

bool AtspiElementReader::hasKeyboardFocus(DesktopElementRef ref) {
  const auto r = atspiRole(ref);
  if (!r || *r == ATSPI_ROLE_APPLICATION) return false;
  // A top-level window, meaning a window role that is still a window given its parent's role,
  // never counts as holding the keyboard focus itself.
  if (atspi_table::isWindowRole(*r, std::nullopt) && atspi_table::isWindowRole(*r, parentAtspiRole(ref))) return false;
  return hasState(ref, ATSPI_STATE_FOCUSED);
}

std::optional<DesktopElementRef> AtspiElementReader::findFocusedElement(DesktopElementRef root) {
  int budget = focusSearchLimit_;
  // With a window active, the focus an inactive window still reports is stale: only active
  // windows are searched.
  auto top = children(root, -1);
  // When no top-level child is active, the partition point is begin, nothing is erased, and every
  // window is searched.
  const auto inactive =
      std::stable_partition(top.begin(), top.end(), [this](DesktopElementRef r) { return hasState(r, ATSPI_STATE_ACTIVE); });
  if (inactive != top.begin()) top.erase(inactive, top.end());
  for (auto window : top) {
    // One budget is shared across all windows and is spent one unit per element visited.
    if (auto f = search(window, 0, budget)) return f;
  }
  return std::nullopt;
}

std::optional<DesktopElementRef> AtspiElementReader::search(DesktopElementRef ref, int depth, int& budget) {
  // The search stops when the budget is spent, past depth 40, or when expired() holds. At most
  // 2000 children of each element are looked at.
  if (budget-- <= 0 || depth > 40 || expired()) return std::nullopt;
  if (hasKeyboardFocus(ref)) return ref;
  // Hidden subtrees (closed menus, other tabs) cannot hold the focus.
  if (depth > 0 && !hasState(ref, ATSPI_STATE_SHOWING)) return std::nullopt;
  for (auto child : children(ref, 2000)) {
    if (auto f = search(child, depth + 1, budget)) return f;
    if (budget <= 0) break;
  }
  return std::nullopt;
}

// Returns true and consumes the error when there was one. A timeout also freezes the reader for
// the rest of the snapshot.
bool AtspiElementReader::check(GError*& error) {
  if (!error) return false;
  if (atspi_table::isTimeout(errorText(error))) frozen_ = true;
  g_clear_error(&error);
  return true;
}

std::optional<int> AtspiElementReader::atspiRole(DesktopElementRef ref) {
  auto& c = cache(ref);
  // The role is asked for at most once: roleRead is set before the call, so a failed or frozen
  // read stays unknown.
  if (c.roleRead) return c.atspiRole;
  c.roleRead = true;
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj || frozen_) return std::nullopt;
  GError* error = nullptr;
  const AtspiRole r = atspi_accessible_get_role(obj, &error);
  if (!check(error)) cache(ref).atspiRole = static_cast<int>(r);
  return cache(ref).atspiRole;
}

AtspiStateSet* AtspiElementReader::stateSet(DesktopElementRef ref) {
  auto& c = cache(ref);
  if (c.statesRead) return c.states;
  c.statesRead = true;
  AtspiAccessible* obj = elements_.object(ref);
  if (!obj || frozen_) return nullptr;
  AtspiStateSet* s = atspi_accessible_get_state_set(obj);
  // libatspi gives an empty set when the call failed; an element always has some state.
  if (s && atspi_state_set_is_empty(s)) {
    g_object_unref(s);
    s = nullptr;
  }
  // A null result is cached as well, so a failed read is not retried.
  cache(ref).states = s;
  return s;
}

bool AtspiElementReader::hasState(DesktopElementRef ref, AtspiStateType state) {
  auto* s = stateSet(ref);
  return s && atspi_state_set_contains(s, state);
}

}  // namespace kestrin
