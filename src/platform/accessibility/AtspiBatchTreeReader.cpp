#include "platform/accessibility/AtspiBatchTreeReader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <climits>

#include "platform/accessibility/AtspiRoleTable.h"
#include "platform/accessibility/DesktopSnapshotRules.h"
#include "platform/accessibility/DesktopTreeWalker.h"

namespace kestrin {

AtspiBatchTreeReader::AtspiBatchTreeReader(DBusConnection* connection, Hooks hooks,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::milliseconds stallLimit)
    : searchFocused_(std::move(hooks.searchFocused)),
      elsewhere_(hooks.elsewhere),
      fetcher_(connection, AtspiTreeFetcher::Naming{std::move(hooks.intern), std::move(hooks.locate)}, deadline,
               stallLimit, hooks.kept, hooks.toolkit) {}

void AtspiBatchTreeReader::prefetch(DesktopElementRef root) {
  fetcher_.element(root).parentRole = std::nullopt;
  const auto fullDeadline = fetcher_.deadline();
  const auto stallLimit = fetcher_.stallLimit();
  // The application and its windows, in full, before anything else is asked: an application answers
  // in the order it is asked, so a slow answer later on (its cache, a large tree) cannot hold them
  // up. They are waited for even past the time limit, up to the stall limit, as one that does not
  // answer them at all is not asked for more.
  fetcher_.setDeadline(std::max(fullDeadline, std::chrono::steady_clock::now() + stallLimit));
  fetcher_.readTop(root);
  bool topRead = fetcher_.pump();
  if (topRead) {
    const auto& top = fetcher_.element(root);
    // And the focus, as the application last reported it: the shape may not get to it in time.
    reportedFocus_ = fetcher_.readReportedFocus(root);
    // With one window active and another not, the focus counts only in the active one, and the
    // window it lies in is asked for with it: an inactive window behind a dialog keeps reporting
    // the focus it had.
    if (reportedFocus_) {
      const auto [active, inactive] = windowsByActivity(root);
      if (!active.empty() && !inactive.empty()) {
        fetcher_.readWindowOf(root, *reportedFocus_, [this](DesktopElementRef window) { reportedWindow_ = window; });
      }
    }
    fetcher_.readDetails(root);
    for (const DesktopElementRef window : std::vector<DesktopElementRef>(top.children)) fetcher_.readDetails(window);
    topRead = fetcher_.pump();
  }
  fetcher_.setDeadline(fullDeadline);
  if (!topRead || std::chrono::steady_clock::now() >= fullDeadline) {
    incomplete_ = true;
    return;
  }
  // The application answers: a single slow answer (the cache of a large tree is built as it is
  // asked for) is waited for as long as the time limit allows.
  fetcher_.setStallLimit(std::max(stallLimit, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  fullDeadline - std::chrono::steady_clock::now())));
  const bool cacheRead = fetcher_.readCache(root);
  fetcher_.setStallLimit(stallLimit);
  // An application that cannot answer this in time is not asked for more.
  if (!cacheRead) {
    incomplete_ = true;
    return;
  }
  // The shape may take most of the time, not all of it: what it reached is still read in full.
  const auto start = std::chrono::steady_clock::now();
  if (fullDeadline > start) fetcher_.setDeadline(start + (fullDeadline - start) * 7 / 10);
  fetcher_.readShape(root);
  const bool shapeRead = fetcher_.pump();
  fetcher_.setDeadline(fullDeadline);
  if (!shapeRead) {
    incomplete_ = true;
    if (fetcher_.stalled()) return;
  }

  // A trial walk over the shape: which elements get a line, and the order the walk meets them.
  trial_ = true;
  visited_.clear();
  const DesktopTreeWalk shape = DesktopTreeWalker(*this, [this] { return expired(); }).walk(root);
  trial_ = false;
  const std::vector<DesktopElementRef> order = std::move(visited_);
  visited_.clear();

  const std::size_t listed =
      std::min<std::size_t>(shape.accepted.size(), static_cast<std::size_t>(std::max(0, snapshot_rules::kMaxListedElements)));
  for (std::size_t i = 0; i < listed; ++i) fetcher_.readDetails(shape.accepted[i]);
  if (!fetcher_.pump()) {
    incomplete_ = true;
    return;
  }
  if (shapeRead) settleFocus(order);
}

// The walk takes the first element in its own order that holds the focus. Listed elements have
// their states by now; the others are asked only when the focus could be among them.
DesktopElementRef AtspiBatchTreeReader::windowOf(DesktopElementRef element) const {
  for (const AtspiTreeFetcher::Element* d = fetcher_.find(element); d; d = fetcher_.find(d->parent)) {
    if (d->axRole == QLatin1String("AXWindow")) return element;
    if (d->parent == 0) break;
    element = d->parent;
  }
  return 0;
}

std::pair<std::vector<DesktopElementRef>, std::vector<DesktopElementRef>> AtspiBatchTreeReader::windowsByActivity(
    DesktopElementRef root) const {
  std::pair<std::vector<DesktopElementRef>, std::vector<DesktopElementRef>> out;
  const AtspiTreeFetcher::Element* top = fetcher_.find(root);
  if (!top) return out;
  for (const DesktopElementRef e : top->children) {
    const AtspiTreeFetcher::Element* d = fetcher_.find(e);
    if (!d || !d->roleRead || !atspi_table::isWindowRole(d->atspiRole, ATSPI_ROLE_APPLICATION)) continue;
    (d->hasState(ATSPI_STATE_ACTIVE) ? out.first : out.second).push_back(e);
  }
  return out;
}

bool AtspiBatchTreeReader::inActiveWindow(DesktopElementRef root, DesktopElementRef element) const {
  const auto [active, inactive] = windowsByActivity(root);
  if (active.empty() || inactive.empty()) return true;
  const DesktopElementRef window = reportedWindow_ && element == reportedFocus_ ? *reportedWindow_ : windowOf(element);
  return std::find(active.begin(), active.end(), window) != active.end();
}

void AtspiBatchTreeReader::settleFocus(const std::vector<DesktopElementRef>& order) {
  // With a window active, only the focus inside an active window counts, as for the walk.
  std::vector<DesktopElementRef> activeWindows;
  for (const auto e : order) {
    const auto& d = fetcher_.element(e);
    if (d.axRole == QLatin1String("AXWindow") && d.hasState(ATSPI_STATE_ACTIVE)) activeWindows.push_back(e);
  }
  const auto counts = [this, &activeWindows](DesktopElementRef e) {
    return activeWindows.empty() ||
           std::find(activeWindows.begin(), activeWindows.end(), windowOf(e)) != activeWindows.end();
  };
  const auto first = [this, &order, &counts](std::vector<DesktopElementRef>* unknown) -> std::optional<DesktopElementRef> {
    for (const auto e : order) {
      if (!counts(e)) continue;
      const auto& d = fetcher_.element(e);
      if (!d.roleRead || atspi_table::isWindowRole(d.atspiRole, d.parentRole) || d.atspiRole == ATSPI_ROLE_APPLICATION) {
        continue;
      }
      if (!d.statesRead && !d.statesAsked) {
        if (unknown) unknown->push_back(e);
        continue;
      }
      if (d.hasState(ATSPI_STATE_FOCUSED)) return e;
    }
    return std::nullopt;
  };
  std::vector<DesktopElementRef> unknown;
  auto focused = first(&unknown);
  if (!unknown.empty() && (!focused || std::find(order.begin(), order.end(), unknown.front()) <
                                           std::find(order.begin(), order.end(), *focused))) {
    for (const auto e : unknown) fetcher_.askStates(e);
    if (!fetcher_.pump()) {
      incomplete_ = true;
      return;
    }
    focused = first(nullptr);
  }
  if (focused && !fetcher_.element(*focused).detailed) {
    fetcher_.readDetails(*focused);
    if (!fetcher_.pump()) incomplete_ = true;
  }
}

std::optional<QString> AtspiBatchTreeReader::role(DesktopElementRef element) {
  const AtspiTreeFetcher::Element* d = fetcher_.find(element);
  if (!d && !trial_ && elsewhere_) return elsewhere_->role(element);
  if (!d || !d->roleRead) return std::nullopt;
  return d->axRole;
}

DesktopUINode AtspiBatchTreeReader::readNode(DesktopElementRef element, const QString& axRole) {
  DesktopUINode node;
  node.role = axRole;
  const AtspiTreeFetcher::Element* found = fetcher_.find(element);
  if (!found && !trial_ && elsewhere_) return elsewhere_->readNode(element, axRole);
  if (!found || !found->roleRead) return node;
  const AtspiTreeFetcher::Element& d = *found;
  if (trial_) visited_.push_back(element);
  gchar* roleName = atspi_role_get_name(static_cast<AtspiRole>(d.atspiRole));
  node.roleDescription = QString::fromUtf8(roleName);
  g_free(roleName);
  const QString name = fetcher_.toolkit().label(d.name, d.atspiRole == ATSPI_ROLE_LABEL,
                                                [this, element](const QString& text) { return labelBelowShows(element, text); });
  if (!name.trimmed().isEmpty()) node.title = name;
  if (!d.description.trimmed().isEmpty()) node.hint = d.description;
  if (d.statesRead) {
    node.isEnabled = d.hasState(ATSPI_STATE_ENABLED) || d.hasState(ATSPI_STATE_SENSITIVE);
    node.isFocused = axRole == QLatin1String("AXWindow") ? d.hasState(ATSPI_STATE_ACTIVE) : d.hasState(ATSPI_STATE_FOCUSED);
  }
  node.value = d.valueText;
  if (axRole == QLatin1String("AXWindow") && d.extentsRead && d.x != INT_MIN && d.y != INT_MIN && d.width > 0 &&
      d.height > 0 && d.width < INT_MAX / 2 && d.height < INT_MAX / 2) {
    node.frame = DesktopRect{double(d.x), double(d.y), double(d.width), double(d.height)};
  }
  for (const QString& name : d.actionNames) {
    const auto mapped = atspi_table::actionForName(name);
    if (mapped && std::find(node.supportedActions.begin(), node.supportedActions.end(), *mapped) == node.supportedActions.end()) {
      node.supportedActions.push_back(*mapped);
    }
  }
  return node;
}

bool AtspiBatchTreeReader::labelBelowShows(DesktopElementRef element, const QString& text) const {
  std::vector<std::pair<DesktopElementRef, int>> pending{{element, 0}};
  while (!pending.empty()) {
    const auto [e, depth] = pending.back();
    pending.pop_back();
    const AtspiTreeFetcher::Element* d = fetcher_.find(e);
    if (!d) continue;
    if (depth > 0 && d->roleRead && d->atspiRole == ATSPI_ROLE_LABEL && d->name == text) return true;
    if (depth < AtspiToolkit::kLabelDepth) {
      for (const auto child : d->children) pending.emplace_back(child, depth + 1);
    }
  }
  return false;
}

int AtspiBatchTreeReader::childCount(DesktopElementRef element) {
  const AtspiTreeFetcher::Element* d = fetcher_.find(element);
  return d ? std::max(0, d->childCount) : 0;
}

std::vector<DesktopElementRef> AtspiBatchTreeReader::children(DesktopElementRef element, int limit) {
  const AtspiTreeFetcher::Element* d = fetcher_.find(element);
  if (!d) return {};
  const auto& all = d->children;
  const std::size_t n = limit < 0 ? all.size() : std::min<std::size_t>(all.size(), static_cast<std::size_t>(limit));
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool AtspiBatchTreeReader::isShown(DesktopElementRef element) {
  const AtspiTreeFetcher::Element* d = fetcher_.find(element);
  return !d || !d->hidden(fetcher_.toolkit());
}

bool AtspiBatchTreeReader::makesChildrenOnDemand(DesktopElementRef element) {
  const AtspiTreeFetcher::Element* d = fetcher_.find(element);
  return d && d->hasState(ATSPI_STATE_MANAGES_DESCENDANTS);
}

bool AtspiBatchTreeReader::hasKeyboardFocus(DesktopElementRef element) {
  const AtspiTreeFetcher::Element* found = fetcher_.find(element);
  if (!found || !found->roleRead) return false;
  const AtspiTreeFetcher::Element& d = *found;
  if (atspi_table::isWindowRole(d.atspiRole, d.parentRole) || d.atspiRole == ATSPI_ROLE_APPLICATION) return false;
  // A focus beyond the listing whose own reads ran out of time gives no line.
  return d.hasState(ATSPI_STATE_FOCUSED) && (trial_ || !incomplete_ || d.detailed);
}

bool AtspiBatchTreeReader::isRead(DesktopElementRef element) {
  const AtspiTreeFetcher::Element* d = fetcher_.find(element);
  if (!d || !d->roleRead) return false;
  // After time ran out, an element still waiting for an answer is left out, but the application
  // and its windows (read first) are shown with what came.
  return !incomplete_ || d->inFlight == 0 || d->level <= 1;
}

std::optional<DesktopElementRef> AtspiBatchTreeReader::findFocusedElement(DesktopElementRef root) {
  if (trial_) return std::nullopt;
  // Once time has run out, no search: only the reported focus counts, when it was read in time
  // and still holds the focus.
  if (incomplete_) {
    const AtspiTreeFetcher::Element* d = reportedFocus_ ? fetcher_.find(*reportedFocus_) : nullptr;
    // With a window active, only a focus known to lie in an active window.
    if (d && d->roleRead && d->detailed && d->inFlight == 0 && d->hasState(ATSPI_STATE_FOCUSED) &&
        inActiveWindow(root, *reportedFocus_)) {
      return reportedFocus_;
    }
    return std::nullopt;
  }
  const auto focused = searchFocused_ ? searchFocused_(root) : std::nullopt;
  // A focus the rounds met but the walk did not reach (below the depth limit) is read in full
  // now; one they never met is read one call at a time (elsewhere_).
  if (focused) {
    if (const AtspiTreeFetcher::Element* d = fetcher_.find(*focused); d && d->roleRead && !d->detailed) {
      fetcher_.readDetails(*focused);
      if (!fetcher_.pump()) incomplete_ = true;
    }
  }
  return focused;
}

}  // namespace kestrin
