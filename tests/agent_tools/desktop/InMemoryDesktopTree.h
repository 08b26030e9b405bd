#pragma once
// An application's accessibility tree held in memory, for the walk and executor tests: built
// with add(), read through the same reader interface the platform service implements, and
// driven by a fake service that records the calls actions make.

#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>
#include <utility>
#include <optional>
#include <vector>

#include "agent_tools/desktop/DesktopKeyboardTextEntering.h"
#include "platform/accessibility/AXErrorCode.h"
#include "platform/accessibility/DesktopAccessibility.h"
#include "platform/accessibility/DesktopTreeReader.h"
#include "platform/accessibility/DesktopTreeWalker.h"

namespace kestrin::test {

struct FakeElement {
  std::optional<QString> role;  // nullopt: the role cannot be read
  DesktopUINode attributes;     // children and omittedChildCount unused
  bool keyboardFocus = false;
  bool hidden = false;                 // neither showing nor visible
  bool makesChildrenOnDemand = false;  // a table or list that makes its rows up as they are asked for
  std::vector<DesktopElementRef> children;
  // Editable text: what the element holds (nullopt: no text to read back), the selected range
  // [first, second) an insertion replaces (without one it goes at the end, where the caret then
  // reads), and whether the element answers a write as done and keeps its old text. What any
  // write or typing leaves is cut at maxLength and upper-cased when upperCases; a field that
  // selectsAllOnFocus selects its whole text as it takes the focus.
  std::optional<QString> text;
  std::optional<std::pair<int, int>> selection;
  bool ignoresWrites = false;
  int maxLength = -1;
  bool upperCases = false;
  bool selectsAllOnFocus = false;
  bool noEditableInterface = false;  // a write is refused as unsupported (a browser's web field)
  bool password = false;
  bool focusable = false;
  qint64 processID = 0;
  std::optional<DesktopElementRef> writesInto;  // a document: the paragraph that holds the caret
};

class InMemoryDesktopTree : public DesktopTreeReader {
 public:
  // Adds an element under parent (0 for a root) and returns its reference.
  DesktopElementRef add(DesktopElementRef parent, const QString& role, std::optional<QString> title = std::nullopt) {
    FakeElement e;
    e.role = role;
    e.attributes.role = role;
    e.attributes.title = std::move(title);
    elements.push_back(std::move(e));
    const DesktopElementRef ref = elements.size();
    if (parent != 0) at(parent).children.push_back(ref);
    return ref;
  }
  FakeElement& at(DesktopElementRef ref) { return elements.at(ref - 1); }

  std::optional<QString> role(DesktopElementRef e) override {
    ++reads;
    return at(e).role;
  }
  DesktopUINode readNode(DesktopElementRef e, const QString& role) override {
    ++reads;
    DesktopUINode n = at(e).attributes;
    n.role = role;
    n.children.clear();
    n.omittedChildCount = 0;
    return n;
  }
  int childCount(DesktopElementRef e) override { return static_cast<int>(at(e).children.size()); }
  std::vector<DesktopElementRef> children(DesktopElementRef e, int limit) override {
    const auto& all = at(e).children;
    const std::size_t n = limit < 0 ? all.size() : std::min<std::size_t>(all.size(), static_cast<std::size_t>(limit));
    childrenFetched += static_cast<int>(n);
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  bool isShown(DesktopElementRef e) override { return !at(e).hidden; }
  bool makesChildrenOnDemand(DesktopElementRef e) override { return at(e).makesChildrenOnDemand; }
  bool hasKeyboardFocus(DesktopElementRef e) override { return at(e).keyboardFocus; }
  // As the platform's search: with a window active, only the focus inside active windows counts.
  std::optional<DesktopElementRef> findFocusedElement(DesktopElementRef root) override {
    bool anyActive = false;
    for (auto c : at(root).children) anyActive = anyActive || isActiveWindow(c);
    if (at(root).keyboardFocus) return root;
    for (auto c : at(root).children) {
      if (anyActive && !isActiveWindow(c)) continue;
      if (auto f = search(c)) return f;
    }
    return std::nullopt;
  }

  std::vector<FakeElement> elements;
  int reads = 0;

 private:
  bool isActiveWindow(DesktopElementRef e) {
    return at(e).role == QStringLiteral("AXWindow") && at(e).attributes.isFocused;
  }
  std::optional<DesktopElementRef> search(DesktopElementRef e) {
    if (at(e).keyboardFocus) return e;
    for (auto c : at(e).children) {
      if (auto f = search(c)) return f;
    }
    return std::nullopt;
  }

 public:
  int childrenFetched = 0;
};

// The accessibility service over an in-memory tree; applications are roots by name.
class FakeDesktopAccessibility : public DesktopAccessibility {
 public:
  struct Call {
    DesktopElementRef element;
    QString what;  // action raw value, or "replace:<text>" / "insert:<text>"
  };

  Task<DesktopApplicationRead> readApplication(std::optional<QString> appName, std::stop_token) override {
    DesktopApplicationRead read;
    std::optional<DesktopElementRef> root;
    if (appName) {
      for (const auto& [name, ref] : apps) {
        if (name.contains(*appName, Qt::CaseInsensitive)) {
          root = ref;
          break;
        }
      }
    } else {
      root = frontmost;
    }
    if (!root) {
      read.status = DesktopApplicationRead::Status::appNotFound;
      co_return read;
    }
    int budget = readBudget;
    DesktopTreeWalker walker(tree, [&budget] { return budget >= 0 && budget-- == 0; });
    read.walk = walker.walk(*root);
    co_return read;
  }
  Task<std::optional<DesktopElementRef>> focusedElement(std::stop_token) override { co_return focused; }
  Task<std::optional<DesktopRect>> frame(DesktopElementRef element, std::stop_token) override {
    co_return tree.at(element).attributes.frame;
  }
  Task<int> perform(DesktopElementRef element, DesktopElementAction action, std::stop_token) override {
    calls.push_back({element, rawValue(action)});
    if (action == DesktopElementAction::focus && nextCode == ax_error::success) {
      focused = element;
      FakeElement& e = tree.at(element);
      if (e.selectsAllOnFocus && e.text) e.selection = std::pair{0, static_cast<int>(e.text->size())};
    }
    co_return nextCode;
  }
  Task<int> setText(DesktopElementRef element, QString text, DesktopSetTextMode mode, std::stop_token) override {
    calls.push_back({element, rawValue(mode) + QLatin1Char(':') + text});
    FakeElement& e = tree.at(element);
    if (nextCode != ax_error::success) co_return nextCode;
    if (e.noEditableInterface) co_return ax_error::attributeUnsupported;
    if (!e.ignoresWrites) write(e, text, mode);
    co_return nextCode;
  }
  Task<DesktopFieldText> text(DesktopElementRef element, std::stop_token) override {
    ++textReads;
    const FakeElement& e = tree.at(element);
    DesktopFieldText out;
    if (e.password) co_return out;
    out.value = e.text;
    if (e.selection) out.selection = DesktopTextRange{e.selection->first, e.selection->second - e.selection->first};
    if (e.text && !e.selection) out.selection = DesktopTextRange{e.text->size(), 0};
    co_return out;
  }
  Task<DesktopSecretText> secretText(DesktopElementRef element, std::stop_token) override {
    const FakeElement& e = tree.at(element);
    DesktopSecretText out;
    if (!e.password || !e.text) co_return out;
    out.length = e.text->size();
    if (e.selection) out.selection = DesktopTextRange{e.selection->first, e.selection->second - e.selection->first};
    if (!e.selection) out.selection = DesktopTextRange{e.text->size(), 0};
    co_return out;
  }
  Task<int> selectText(DesktopElementRef element, DesktopTextRange range, std::stop_token) override {
    calls.push_back({element, QStringLiteral("select:%1+%2").arg(range.location).arg(range.length)});
    FakeElement& e = tree.at(element);
    if (e.password || !e.text) co_return ax_error::attributeUnsupported;
    co_return place(e, range);
  }
  Task<int> selectSecretText(DesktopElementRef element, DesktopTextRange range, std::stop_token) override {
    calls.push_back({element, QStringLiteral("select secret:%1+%2").arg(range.location).arg(range.length)});
    FakeElement& e = tree.at(element);
    if (!e.password || !e.text) co_return ax_error::actionUnsupported;
    co_return place(e, range);
  }
  static int place(FakeElement& e, DesktopTextRange range) {
    if (range.location < 0 || range.length < 0 || range.location + range.length > e.text->size()) return ax_error::illegalArgument;
    e.selection = std::pair{static_cast<int>(range.location), static_cast<int>(range.location + range.length)};
    return ax_error::success;
  }
  Task<std::optional<DesktopTextTarget>> textTarget(DesktopElementRef element, std::stop_token) override {
    const DesktopElementRef into = tree.at(element).writesInto.value_or(element);
    const FakeElement& e = tree.at(into);
    co_return DesktopTextTarget{into, e.processID, e.text.has_value(), e.focusable, focused == into, e.password};
  }

  // The text a write leaves in e: the whole text replaced, or the selection (the end without one).
  static void write(FakeElement& e, const QString& text, DesktopSetTextMode mode) {
    if (!e.text) return;
    QString given = e.upperCases ? text.toUpper() : text;
    const auto [first, end] = mode == DesktopSetTextMode::replace
                                  ? std::pair{0, static_cast<int>(e.text->size())}
                                  : e.selection.value_or(std::pair{static_cast<int>(e.text->size()), static_cast<int>(e.text->size())});
    if (e.maxLength >= 0) given.truncate(std::max<qsizetype>(0, e.maxLength - (e.text->size() - (end - first))));
    e.text->replace(first, end - first, given);
    // The caret ends after what went in, as a person's typing leaves it.
    const int caret = first + static_cast<int>(given.size());
    e.selection = std::pair{caret, caret};
  }

  InMemoryDesktopTree tree;
  std::vector<std::pair<QString, DesktopElementRef>> apps;  // in the order the desktop lists them
  std::optional<DesktopElementRef> frontmost;
  std::optional<DesktopElementRef> focused;
  int readBudget = -1;  // element-read checks before the deadline passes; -1 never
  int nextCode = ax_error::success;
  std::vector<Call> calls;
  int textReads = 0;
};

// Types into whatever element of the fake service has the focus, as a person at the keyboard.
class FakeKeyboardTextEntry : public DesktopKeyboardTextEntering {
 public:
  explicit FakeKeyboardTextEntry(FakeDesktopAccessibility& ax) : ax_(ax) {}
  Task<bool> enterText(QString text, DesktopSetTextMode mode, qint64 processID, bool secret, Landed landed,
                       std::stop_token) override {
    entries.push_back(rawValue(mode) + QLatin1Char(':') + text + QLatin1Char('@') + QString::number(processID) +
                      (secret ? QStringLiteral(" secret") : QString()));
    if (fails || !ax_.focused) co_return false;
    FakeDesktopAccessibility::write(ax_.tree.at(*ax_.focused), text, mode);
    const bool there = co_await landed();
    co_return there;
  }
  bool fails = false;
  QStringList entries;

 private:
  FakeDesktopAccessibility& ax_;
};

}  // namespace kestrin::test
