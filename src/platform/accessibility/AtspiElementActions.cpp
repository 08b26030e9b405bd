/*
 * Carries out element actions and text writes on libatspi objects and turns every outcome into an
 * ax_error code. perform() dispatches through performOn(). When the result is an unsupported
 * action or interface, perform() checks the element again, so an element that has vanished reports
 * invalidUIElement instead. Each GError is logged, mapped through atspi_table::axErrorFor and
 * freed in codeFrom. toolkitOf keeps one toolkit name per application bus, so that text insertion
 * can choose the length unit that toolkit expects.
 */
#include "platform/accessibility/AtspiElementActions.h"

#include <algorithm>

#include "platform/accessibility/AXErrorCode.h"
#include "platform/accessibility/AtspiObject.h"
#include "platform/accessibility/AtspiRoleTable.h"
#include "platform/accessibility/AtspiTextFields.h"
#include "support/KestrinLogging.h"

namespace kestrin {

using atspi_object::errorText;
using atspi_object::hasInterface;
using atspi_object::takeString;

namespace {

// Takes ownership of error and frees it. With no error, ok chooses between success and the
// caller's fallback code, so a call that returns FALSE without setting an error still gets a
// specific failure.
int codeFrom(GError* error, gboolean ok, int whenFalse) {
  if (error) {
    qCDebug(kestrinPlatformLog).noquote() << QStringLiteral("accessibility: call failed: ") + errorText(error);
    const int code = atspi_table::axErrorFor(errorText(error));
    g_error_free(error);
    return code;
  }
  return ok ? ax_error::success : whenFalse;
}

// Scans the action names in index order and runs the first one that matches. For raise, the name
// must be "raise" in any case; every other action is matched through atspi_table::actionForName.
// The result stays actionUnsupported when nothing matches or the Action interface is absent.
int doNamedAction(AtspiAccessible* obj, DesktopElementAction wanted) {
  AtspiAction* a = hasInterface(obj, "Action") ? atspi_accessible_get_action_iface(obj) : nullptr;
  if (!a) return ax_error::actionUnsupported;
  GError* error = nullptr;
  const int n = atspi_action_get_n_actions(a, &error);
  int result = ax_error::actionUnsupported;
  if (error) {
    result = codeFrom(error, FALSE, ax_error::failure);
  } else {
    for (int i = 0; i < n; ++i) {
      const QString name = takeString(atspi_action_get_action_name(a, i, &error));
      if (error) {
        result = codeFrom(error, FALSE, ax_error::failure);
        break;
      }
      const bool match = wanted == DesktopElementAction::raise ? name.compare(QLatin1String("raise"), Qt::CaseInsensitive) == 0
                                                               : atspi_table::actionForName(name) == wanted;
      if (match) {
        const gboolean ok = atspi_action_do_action(a, i, &error);
        result = codeFrom(error, ok, ax_error::failure);
        break;
      }
    }
  }
  g_object_unref(a);
  return result;
}

// A missing Component interface gives attributeUnsupported. A grab that is refused without an
// error gives cannotComplete.
int grabFocus(AtspiAccessible* obj) {
  AtspiComponent* c = atspi_accessible_get_component_iface(obj);
  if (!c) return ax_error::attributeUnsupported;
  GError* error = nullptr;
  const gboolean ok = atspi_component_grab_focus(c, &error);
  g_object_unref(c);
  return codeFrom(error, ok, ax_error::cannotComplete);
}

// A missing action or interface may mean the element itself has gone: then that is the error.
int elementGoneOr(AtspiAccessible* obj, int code) {
  // The checks run in order: an error from the role call wins, then an invalid role, then the
  // DEFUNCT state. Only when all three pass is the caller's code returned.
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(obj, &error);
  if (error) return codeFrom(error, FALSE, ax_error::failure);
  if (role == ATSPI_ROLE_INVALID) return ax_error::invalidUIElement;
  AtspiStateSet* states = atspi_accessible_get_state_set(obj);
  const bool defunct = states && atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
  if (states) g_object_unref(states);
  return defunct ? ax_error::invalidUIElement : code;
}

}  // namespace

int AtspiElementActions::perform(AtspiAccessible* obj, DesktopElementAction action) {
  const int code = performOn(obj, action);
  if (code == ax_error::actionUnsupported || code == ax_error::attributeUnsupported) return elementGoneOr(obj, code);
  return code;
}

int AtspiElementActions::performOn(AtspiAccessible* obj, DesktopElementAction action) {
  // A stored element may have gone from its application since the snapshot: ask it afresh.
  atspi_accessible_clear_cache(obj);
  GError* error = nullptr;
  switch (action) {
    case DesktopElementAction::press:
    case DesktopElementAction::open:
    case DesktopElementAction::showMenu:
      return doNamedAction(obj, action);
    case DesktopElementAction::focus:
      // An element without Component cannot take the focus. The role read only separates an
      // element that has gone (invalid role) from one that simply lacks the interface.
      if (!hasInterface(obj, "Component")) {
        const AtspiRole r = atspi_accessible_get_role(obj, &error);
        return error ? codeFrom(error, FALSE, ax_error::failure)
                     : (r == ATSPI_ROLE_INVALID ? ax_error::invalidUIElement : ax_error::attributeUnsupported);
      }
      return grabFocus(obj);
    case DesktopElementAction::raise: {
      const int named = doNamedAction(obj, action);
      // A named raise action decides the result whether it succeeds or fails. Only when there is
      // no such action does the code go on to window handling.
      if (named != ax_error::actionUnsupported) return named;
      const AtspiRole r = atspi_accessible_get_role(obj, &error);
      if (error) return codeFrom(error, FALSE, ax_error::failure);
      // For an element that is not a window there is no other way to raise it.
      if (!atspi_table::isWindowRole(r, std::nullopt)) return ax_error::actionUnsupported;
      // GTK and Qt refuse the focus to a window itself; raising a window is the window manager's
      // work, asked for as a task bar does.
      if (activateWindow_) {
        const pid_t pid = static_cast<pid_t>(atspi_accessible_get_process_id(obj, &error));
        if (error) return codeFrom(error, FALSE, ax_error::failure);
        const QString title = takeString(atspi_accessible_get_name(obj, &error));
        if (error) return codeFrom(error, FALSE, ax_error::failure);
        // When there is no activator, or it finds no matching window, the code falls back to
        // grabbing the focus on the window.
        if (activateWindow_(pid, title)) return ax_error::success;
      }
      return grabFocus(obj);
    }
    case DesktopElementAction::select:
      return select(obj);
  }
  return ax_error::failure;
}

int AtspiElementActions::setText(AtspiAccessible* obj, const QString& value, DesktopSetTextMode mode) {
  atspi_accessible_clear_cache(obj);
  // Both refusals go through elementGoneOr, so an element that has vanished is reported as gone
  // rather than as unwritable.
  if (!hasInterface(obj, "EditableText")) return elementGoneOr(obj, ax_error::attributeUnsupported);
  // A field a person cannot edit is never written, though a toolkit may take the write all the
  // same (Qt's read-only line edit does; GTK's and Qt's disabled entries do).
  if (!atspi_text_fields::editableByAPerson(obj)) return elementGoneOr(obj, ax_error::attributeUnsupported);
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(obj);
  if (!editable) return ax_error::attributeUnsupported;
  const QByteArray utf8 = value.toUtf8();
  GError* error = nullptr;
  int result;
  // Replace sets the whole contents in one call; every other mode inserts at a position found from
  // the selection or the caret.
  if (mode == DesktopSetTextMode::replace) {
    const gboolean ok = atspi_editable_text_set_text_contents(editable, utf8.constData(), &error);
    result = codeFrom(error, ok, ax_error::cannotComplete);
  } else {
    // The selection is replaced; without one the text goes in at the caret.
    AtspiText* t = atspi_accessible_get_text_iface(obj);
    if (!t) {
      g_object_unref(editable);
      return ax_error::attributeUnsupported;
    }
    int position = 0;
    const int selections = atspi_text_get_n_selections(t, &error);
    // Only the first selection is used. For example, selecting offsets 3 to 7 of "abcdefgh"
    // deletes "defg", and the insert then goes at 3. An error from any of these calls skips the
    // insert and becomes the result.
    if (!error && selections > 0) {
      AtspiRange* range = atspi_text_get_selection(t, 0, &error);
      if (range && !error && range->end_offset > range->start_offset) {
        atspi_editable_text_delete_text(editable, range->start_offset, range->end_offset, &error);
        position = range->start_offset;
      } else if (!error) {
        position = atspi_text_get_caret_offset(t, &error);
      }
      // range is freed whether or not it was used; g_free accepts null.
      g_free(range);
    } else if (!error) {
      position = atspi_text_get_caret_offset(t, &error);
    }
    g_object_unref(t);
    if (error) {
      result = codeFrom(error, FALSE, ax_error::failure);
    } else {
      // The length argument is read differently by each toolkit: GTK takes UTF-8 bytes, Qt UTF-16
      // units, and the interface itself says characters.
      const QString toolkit = toolkitOf(obj).toLower();
      // Worked example: "é" has length 2 for GTK (UTF-8 bytes), 1 for Qt (UTF-16 units) and 1
      // otherwise. A character beyond the BMP gives 4, 2 and 1.
      int length;
      if (toolkit.contains(QLatin1String("gtk")) || toolkit.contains(QLatin1String("gail"))) {
        length = static_cast<int>(utf8.size());
      } else if (toolkit.contains(QLatin1String("qt"))) {
        length = static_cast<int>(value.size());
      } else {
        length = static_cast<int>(value.toUcs4().size());
      }
      // A negative position is clamped to 0 before inserting.
      const gboolean ok = atspi_editable_text_insert_text(editable, std::max(0, position), utf8.constData(), length, &error);
      result = codeFrom(error, ok, ax_error::cannotComplete);
    }
  }
  g_object_unref(editable);
  return result;
}

// Selects obj within its parent. A parent with Selection selects it by its index in the parent. A
// parent with Table but no Selection maps that index to a row and adds the row to the selection. A
// parent with neither leaves attributeUnsupported.
int AtspiElementActions::select(AtspiAccessible* obj) {
  GError* error = nullptr;
  AtspiAccessible* parent = atspi_accessible_get_parent(obj, &error);
  if (error) {
    if (parent) g_object_unref(parent);
    return codeFrom(error, FALSE, ax_error::failure);
  }
  if (!parent) return ax_error::attributeUnsupported;
  int result = ax_error::attributeUnsupported;
  const bool selection = hasInterface(parent, "Selection");
  if (!selection && hasInterface(parent, "Table")) {
    // Toolkits without a Selection interface on lists and tables still select whole rows.
    const int index = atspi_accessible_get_index_in_parent(obj, &error);
    if (error) {
      result = codeFrom(error, FALSE, ax_error::failure);
    } else {
      AtspiTable* table = atspi_accessible_get_table_iface(parent);
      // row is -1 when the parent gives no table interface. A negative row from the table is
      // reported as invalidUIElement.
      const int row = table ? atspi_table_get_row_at_index(table, index, &error) : -1;
      if (!table) {
        result = ax_error::attributeUnsupported;
      } else if (error) {
        result = codeFrom(error, FALSE, ax_error::failure);
      } else if (row < 0) {
        result = ax_error::invalidUIElement;
      } else {
        const gboolean ok = atspi_table_add_row_selection(table, row, &error);
        result = codeFrom(error, ok, ax_error::cannotComplete);
      }
      if (table) g_object_unref(table);
    }
  }
  // This branch and the Table branch above exclude each other, because the Table branch runs only
  // without Selection.
  if (selection) {
    const int index = atspi_accessible_get_index_in_parent(obj, &error);
    if (error) {
      result = codeFrom(error, FALSE, ax_error::failure);
    } else if (index < 0) {
      result = ax_error::invalidUIElement;
    } else {
      // If the Selection interface object cannot be obtained, the result stays
      // attributeUnsupported.
      if (AtspiSelection* sel = atspi_accessible_get_selection_iface(parent)) {
        const gboolean ok = atspi_selection_select_child(sel, index, &error);
        g_object_unref(sel);
        result = codeFrom(error, ok, ax_error::cannotComplete);
      }
    }
  }
  // The parent reference is released on every path that gets past the null check.
  g_object_unref(parent);
  return result;
}

QString AtspiElementActions::toolkitOf(AtspiAccessible* obj) {
  // Applications are keyed by bus name. An object with no application uses the empty key, so all
  // such objects share one cached name.
  const std::string bus = obj->parent.app ? obj->parent.app->bus_name : std::string();
  if (auto it = toolkitByBus_.find(bus); it != toolkitByBus_.end()) return it->second;
  // Qt answers the Application interface only on its root object: asked on an element, the
  // name came back empty and Qt's lengths were counted in characters, cutting text beyond the BMP.
  GError* error = nullptr;
  QString name;
  AtspiAccessible* app = atspi_accessible_get_application(obj, &error);
  if (error) g_clear_error(&error);
  if (app) {
    name = takeString(atspi_accessible_get_toolkit_name(app, &error));
    if (error) g_clear_error(&error);
    g_object_unref(app);
  }
  // An empty name is cached too, so a failed lookup is not retried for that bus; setText then
  // counts length in code points.
  toolkitByBus_[bus] = name;
  return name;
}

}  // namespace kestrin
