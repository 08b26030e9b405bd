#pragma once
// Text fields in memory behind the focused-field service: which element is focused in which
// process's active window, each field's text and selection, an application that shows its tree
// only once woken, and a record of every call.

#include <map>
#include <vector>

#include "platform/accessibility/DesktopTextFields.h"

namespace kestrin::test {

class FakeTextFields final : public DesktopTextFields {
 public:
  struct Field {
    QString role = QStringLiteral("AXTextField");
    bool editable = true;
    bool password = false;
    bool readable = true;  // false: the value cannot be read
    bool selectable = true;  // false: selecting changes nothing
    QString value;
    DesktopTextRange selection;  // length 0: the caret
  };

  std::map<DesktopElementRef, Field> fields;
  std::optional<DesktopElementRef> focused;
  qint64 activeProcess = 100;
  // The application shows no tree (noValue) until it is woken; wakeWorks false: not even then.
  bool asleep = false;
  bool wakeWorks = true;
  // The status of a lookup that finds nothing while awake.
  int emptyStatus = ax_error::noValue;
  // Replaces what a read reports (a field that keeps a stale range).
  std::optional<DesktopFieldText> readOverride;

  int lookups = 0;
  int wakes = 0;
  int reads = 0;
  std::vector<std::pair<DesktopElementRef, DesktopTextRange>> selects;

  Field& add(DesktopElementRef ref, QString value, DesktopTextRange selection = {}) {
    Field& f = fields[ref];
    f.value = std::move(value);
    f.selection = selection;
    return f;
  }
  int calls() const { return lookups + wakes + reads + static_cast<int>(selects.size()); }

  Task<DesktopFocusedField> focusedField(std::optional<qint64> processID, std::stop_token) override {
    ++lookups;
    DesktopFocusedField out;
    if (processID && *processID != activeProcess) {
      out.status = ax_error::failure;
      co_return out;
    }
    out.processID = activeProcess;
    if (asleep) {
      out.status = ax_error::noValue;
      co_return out;
    }
    const auto it = focused ? fields.find(*focused) : fields.end();
    if (it == fields.end()) {
      out.status = emptyStatus;
      co_return out;
    }
    out.status = ax_error::success;
    out.element = it->first;
    out.role = it->second.role;
    out.hasText = true;
    out.editable = it->second.editable;
    out.password = it->second.password;
    co_return out;
  }

  Task<int> wakeApplication(qint64, std::stop_token) override {
    ++wakes;
    if (wakeWorks) asleep = false;
    co_return ax_error::success;
  }

  Task<DesktopFieldText> fieldText(DesktopElementRef element, std::stop_token) override {
    ++reads;
    if (readOverride) co_return *readOverride;
    DesktopFieldText out;
    const auto it = fields.find(element);
    if (it == fields.end() || it->second.password || !it->second.readable) co_return out;
    const Field& f = it->second;
    out.value = f.value;
    out.selection = f.selection;
    out.selectedText = f.value.mid(f.selection.location, f.selection.length);
    co_return out;
  }

  Task<int> selectText(DesktopElementRef element, DesktopTextRange range, std::stop_token) override {
    selects.emplace_back(element, range);
    const auto it = fields.find(element);
    if (it == fields.end()) co_return ax_error::invalidUIElement;
    if (!it->second.selectable) co_return ax_error::success;  // claims success, changes nothing
    if (range.location < 0 || range.length < 0 || range.location + range.length > it->second.value.size()) {
      co_return ax_error::illegalArgument;
    }
    it->second.selection = range;
    co_return ax_error::success;
  }

  Task<int> replaceText(DesktopElementRef element, DesktopTextRange range, QString text, std::stop_token) override {
    const auto it = fields.find(element);
    if (it == fields.end()) co_return ax_error::invalidUIElement;
    it->second.value.replace(range.location, range.length, text);
    it->second.selection = {range.location + text.size(), 0};
    co_return ax_error::success;
  }
};

}  // namespace kestrin::test
