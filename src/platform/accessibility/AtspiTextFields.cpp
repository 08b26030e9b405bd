#include "platform/accessibility/AtspiTextFields.h"

#include <utility>
#include <vector>

#include "platform/accessibility/AtspiObject.h"
#include "platform/accessibility/AtspiRoleTable.h"
#include "platform/accessibility/DesktopTextOffsets.h"
#include "support/KestrinLogging.h"

namespace kestrin::atspi_text_fields {

namespace {

using atspi_object::errorText;
using atspi_object::hasInterface;

// A field longer than this is not read: dictation only ever compares a few sentences of it, and
// an unreadable value keeps the text that is there.
constexpr int kMaxFieldCharacters = 1'000'000;

int codeOf(GError* error, gboolean ok, int whenFalse) {
  if (error) {
    qCDebug(kestrinPlatformLog).noquote() << QStringLiteral("accessibility: text call failed: ") + errorText(error);
    const int code = atspi_table::axErrorFor(errorText(error));
    g_error_free(error);
    return code;
  }
  return ok ? ax_error::success : whenFalse;
}

bool isPassword(AtspiAccessible* obj) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(obj, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return role == ATSPI_ROLE_PASSWORD_TEXT;
}

// The whole text of t with the unit its offsets count in; nothing when it cannot be read.
struct WholeText {
  QString value;
  text_offsets::Unit unit = text_offsets::Unit::codePoints;
};

std::optional<WholeText> wholeText(AtspiText* t) {
  GError* error = nullptr;
  const int count = atspi_text_get_character_count(t, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  if (count < 0 || count > kMaxFieldCharacters) return std::nullopt;
  // The end is given as the character count: not every toolkit reads -1 as "to the end".
  gchar* raw = atspi_text_get_text(t, 0, count, &error);
  if (error) {
    g_error_free(error);
    g_free(raw);
    return std::nullopt;
  }
  WholeText whole;
  whole.value = raw ? QString::fromUtf8(raw) : QString();
  g_free(raw);
  whole.unit = text_offsets::unitFor(whole.value, count);
  return whole;
}

bool hasState(AtspiAccessible* obj, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(obj);
  const bool has = states && atspi_state_set_contains(states, state);
  if (states) g_object_unref(states);
  return has;
}

// The caret's offset in obj's text; -1 when obj holds no caret or has no text.
int caretOffset(AtspiAccessible* obj) {
  if (!hasInterface(obj, "Text")) return -1;
  AtspiText* t = atspi_accessible_get_text_iface(obj);
  if (!t) return -1;
  GError* error = nullptr;
  const int caret = atspi_text_get_caret_offset(t, &error);
  g_object_unref(t);
  if (error) {
    g_error_free(error);
    return -1;
  }
  return caret;
}

// A document's paragraphs sit under it, those of tables and sections a few levels further down:
// the search goes that deep and no further, and stops after this many elements.
constexpr int kParagraphSearchDepth = 4;
constexpr int kParagraphSearchLimit = 2000;

AtspiAccessible* paragraphWithCaret(AtspiAccessible* parent, int depth, int& visited) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(parent, &error);
  if (error) {
    g_error_free(error);
    return nullptr;
  }
  // LibreOffice gives every paragraph but the one with the caret the offset -1.
  std::vector<AtspiAccessible*> containers;
  AtspiAccessible* found = nullptr;
  for (int i = 0; i < count && !found && visited < kParagraphSearchLimit; ++i, ++visited) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, i, &error);
    if (error) g_clear_error(&error);
    if (!child) continue;
    if (hasInterface(child, "EditableText")) {
      if (caretOffset(child) >= 0) {
        found = child;
        continue;
      }
      g_object_unref(child);
    } else {
      containers.push_back(child);
    }
  }
  for (AtspiAccessible* c : containers) {
    if (!found && depth + 1 < kParagraphSearchDepth && visited < kParagraphSearchLimit) {
      found = paragraphWithCaret(c, depth + 1, visited);
    }
    g_object_unref(c);
  }
  return found;
}

// The character an embedded object takes in its parent's text.
constexpr char16_t kObjectReplacement = u'\ufffc';
// Objects inside objects are read this deep; all of them together no longer than a field.
constexpr int kEmbeddedDepth = 4;

// The first selection of t as character offsets, when it holds at least one character.
std::optional<std::pair<int, int>> firstSelection(AtspiText* t) {
  GError* error = nullptr;
  const int selections = atspi_text_get_n_selections(t, &error);
  if (error) g_clear_error(&error);
  if (selections <= 0) return std::nullopt;
  AtspiRange* range = atspi_text_get_selection(t, 0, &error);
  if (error) g_clear_error(&error);
  std::optional<std::pair<int, int>> span;
  if (range && range->end_offset > range->start_offset) span = std::pair{range->start_offset, range->end_offset};
  g_free(range);
  return span;
}

// The caret offset t reports (negative where it holds none); nothing when the call fails.
std::optional<int> caretIn(AtspiText* t) {
  GError* error = nullptr;
  const int caret = atspi_text_get_caret_offset(t, &error);
  if (error) {
    g_clear_error(&error);
    return std::nullopt;
  }
  return caret;
}

// The first selection of t as character offsets, or its caret as an empty range.
std::optional<std::pair<int, int>> selectedOffsets(AtspiText* t) {
  if (const auto span = firstSelection(t)) return span;
  const std::optional<int> caret = caretIn(t);
  if (!caret || *caret < 0) return std::nullopt;
  return std::pair{*caret, *caret};
}

// The object whose embedded character stands at offset in obj's text (the index-th such character):
// through the hypertext links where obj has them, else its index-th child. A new reference, or null.
AtspiAccessible* embeddedAt(AtspiAccessible* obj, int offset, int index) {
  GError* error = nullptr;
  if (hasInterface(obj, "Hypertext")) {
    if (AtspiHypertext* ht = atspi_accessible_get_hypertext_iface(obj)) {
      AtspiAccessible* found = nullptr;
      const int link = atspi_hypertext_get_link_index(ht, offset, &error);
      if (error) g_clear_error(&error);
      if (link >= 0) {
        if (AtspiHyperlink* l = atspi_hypertext_get_link(ht, link, &error)) {
          found = atspi_hyperlink_get_object(l, 0, &error);
          g_object_unref(l);
        }
        if (error) g_clear_error(&error);
      }
      g_object_unref(ht);
      if (found) return found;
    }
  }
  AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, index, &error);
  if (error) g_clear_error(&error);
  return child;
}

// obj's text with every embedded object's text in place of its character; an object that holds no
// text (an image, a rule) keeps its character. Nothing when a text in it cannot be read, or it
// grows past the field limit.
std::optional<QString> textThroughChildren(AtspiAccessible* obj, int depth, qsizetype& budget) {
  if (!hasInterface(obj, "Text")) return std::nullopt;
  AtspiText* t = atspi_accessible_get_text_iface(obj);
  if (!t) return std::nullopt;
  const std::optional<WholeText> whole = wholeText(t);
  g_object_unref(t);
  if (!whole) return std::nullopt;
  budget -= whole->value.size();
  if (budget < 0) return std::nullopt;
  if (!whole->value.contains(QChar(kObjectReplacement))) return whole->value;
  if (depth >= kEmbeddedDepth) return std::nullopt;
  QString out;
  int index = 0;
  for (qsizetype i = 0; i < whole->value.size(); ++i) {
    const QChar c = whole->value.at(i);
    if (c != QChar(kObjectReplacement)) {
      out += c;
      continue;
    }
    const auto offset = text_offsets::fromUtf16(whole->value, i, whole->unit);
    AtspiAccessible* child = offset ? embeddedAt(obj, *offset, index) : nullptr;
    ++index;
    if (!child) return std::nullopt;
    atspi_accessible_clear_cache(child);
    if (!hasInterface(child, "Text")) {
      g_object_unref(child);
      out += c;
      continue;
    }
    const std::optional<QString> inner = textThroughChildren(child, depth + 1, budget);
    g_object_unref(child);
    if (!inner) return std::nullopt;
    out += *inner;
  }
  return out;
}

}  // namespace

DesktopFieldText readThroughChildren(AtspiAccessible* obj) {
  DesktopFieldText out = read(obj);
  if (!out.value || !out.value->contains(QChar(kObjectReplacement))) return out;
  qsizetype budget = kMaxFieldCharacters;
  std::optional<QString> through = textThroughChildren(obj, 0, budget);
  // An object that cannot be read leaves the text as the field itself gives it.
  if (!through) return out;
  out.value = std::move(through);
  out.selectedText.clear();
  out.throughChildren = true;
  return out;
}

DesktopSecretText readSecret(AtspiAccessible* obj) {
  DesktopSecretText out;
  atspi_accessible_clear_cache(obj);
  if (!isPassword(obj) || !hasInterface(obj, "Text")) return out;
  AtspiText* t = atspi_accessible_get_text_iface(obj);
  if (!t) return out;
  GError* error = nullptr;
  const int count = atspi_text_get_character_count(t, &error);
  if (error) {
    g_clear_error(&error);
  } else if (count >= 0) {
    out.length = count;
    if (const auto span = selectedOffsets(t); span && span->first <= count && span->second <= count) {
      out.selection = DesktopTextRange{span->first, span->second - span->first};
    }
  }
  g_object_unref(t);
  return out;
}

AtspiAccessible* writingTarget(AtspiAccessible* obj) {
  atspi_accessible_clear_cache(obj);
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(obj, &error);
  if (error) {
    g_error_free(error);
    return nullptr;
  }
  if (role == ATSPI_ROLE_DOCUMENT_TEXT && !hasInterface(obj, "EditableText")) {
    int visited = 0;
    if (AtspiAccessible* paragraph = paragraphWithCaret(obj, 0, visited)) return paragraph;
  }
  return static_cast<AtspiAccessible*>(g_object_ref(obj));
}

bool editableByAPerson(AtspiAccessible* obj) {
  AtspiStateSet* states = atspi_accessible_get_state_set(obj);
  if (!states) return false;
  const bool editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE) &&
                        !atspi_state_set_contains(states, ATSPI_STATE_READ_ONLY) &&
                        (atspi_state_set_contains(states, ATSPI_STATE_ENABLED) ||
                         atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE));
  g_object_unref(states);
  return editable;
}

void describeTarget(AtspiAccessible* obj, DesktopTextTarget& target) {
  GError* error = nullptr;
  target.processID = atspi_accessible_get_process_id(obj, &error);
  if (error) {
    g_clear_error(&error);
    target.processID = 0;
  }
  target.password = isPassword(obj);
  target.editable = editableByAPerson(obj);
  target.focusable = hasState(obj, ATSPI_STATE_FOCUSABLE);
  target.focused = hasState(obj, ATSPI_STATE_FOCUSED);
}

void describe(AtspiAccessible* obj, DesktopFocusedField& field) {
  atspi_accessible_clear_cache(obj);
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(obj, &error);
  if (error) g_clear_error(&error);
  AtspiStateSet* states = atspi_accessible_get_state_set(obj);
  const bool multiLine = states && atspi_state_set_contains(states, ATSPI_STATE_MULTI_LINE);
  const bool editableState = states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
  if (states) g_object_unref(states);
  field.hasText = hasInterface(obj, "Text");
  field.editable = editableState && hasInterface(obj, "EditableText");
  field.password = role == ATSPI_ROLE_PASSWORD_TEXT;
  field.role = atspi_table::axRole(role, std::nullopt, multiLine, field.editable);
}

DesktopFieldText read(AtspiAccessible* obj) {
  DesktopFieldText out;
  atspi_accessible_clear_cache(obj);
  if (isPassword(obj) || !hasInterface(obj, "Text")) return out;
  AtspiText* t = atspi_accessible_get_text_iface(obj);
  if (!t) return out;
  const std::optional<WholeText> whole = wholeText(t);
  if (whole) {
    out.value = whole->value;
    if (const auto span = firstSelection(t)) {
      const auto start = text_offsets::toUtf16(whole->value, span->first, whole->unit);
      const auto end = text_offsets::toUtf16(whole->value, span->second, whole->unit);
      if (start && end) {
        out.selection = DesktopTextRange{*start, *end - *start};
        out.selectedText = whole->value.mid(*start, *end - *start);
      }
    }
    if (!out.selection) {
      if (const auto caret = caretIn(t)) {
        if (const auto at = text_offsets::toUtf16(whole->value, *caret, whole->unit)) {
          out.selection = DesktopTextRange{*at, 0};
        }
      }
    }
  }
  g_object_unref(t);
  return out;
}

int select(AtspiAccessible* obj, DesktopTextRange range, bool secret) {
  atspi_accessible_clear_cache(obj);
  if (!hasInterface(obj, "Text")) return ax_error::attributeUnsupported;
  const bool password = isPassword(obj);
  if (password != secret) return ax_error::actionUnsupported;
  AtspiText* t = atspi_accessible_get_text_iface(obj);
  if (!t) return ax_error::attributeUnsupported;
  int result = ax_error::cannotComplete;
  std::optional<WholeText> whole;
  std::optional<std::pair<int, int>> span;
  if (password) {
    // Its text is never read: the range counts characters, as its character count does.
    GError* error = nullptr;
    const int count = atspi_text_get_character_count(t, &error);
    if (error) g_clear_error(&error);
    if (count >= 0 && range.location >= 0 && range.length >= 0 && range.location + range.length <= count) {
      span = std::pair{static_cast<int>(range.location), static_cast<int>(range.location + range.length)};
    } else {
      result = ax_error::illegalArgument;
    }
  } else {
    whole = wholeText(t);
  }
  if (whole && range.length >= 0) {
    const auto start = text_offsets::fromUtf16(whole->value, range.location, whole->unit);
    const auto end = text_offsets::fromUtf16(whole->value, range.location + range.length, whole->unit);
    if (start && end) span = std::pair{start.value(), end.value()};
  }
  if (whole && !span) result = ax_error::illegalArgument;
  if (span) {
    const auto [start, end] = *span;
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(t, &error);
    if (error) g_clear_error(&error);
    if (end == start) {
      if (selections > 0) {
        atspi_text_remove_selection(t, 0, &error);
        if (error) g_clear_error(&error);
      }
      const gboolean ok = atspi_text_set_caret_offset(t, start, &error);
      result = codeOf(error, ok, ax_error::cannotComplete);
    } else if (selections > 0) {
      const gboolean ok = atspi_text_set_selection(t, 0, start, end, &error);
      result = codeOf(error, ok, ax_error::cannotComplete);
    } else {
      const gboolean ok = atspi_text_add_selection(t, start, end, &error);
      result = codeOf(error, ok, ax_error::cannotComplete);
    }
  }
  g_object_unref(t);
  return result;
}

}  // namespace kestrin::atspi_text_fields
