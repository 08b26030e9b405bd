/*
 * Matches a requested app, by name or bundle identifier, against running apps and desktop entries,
 * and judges X11 windows. rank scores one query against ids and names, with lower scores being
 * closer. matchRunning and findEntry both build on rank and on bundleIdAliases.
 * isOnscreenNormalWindow filters windows by layer, visibility, size and desktop.
 */
#include "agent_tools/tools/DesktopAppMatching.h"

#include <QString>
#include <algorithm>
#include <set>

#include "support/Text.h"

namespace kestrin::desktop_app_matching {

namespace {

// Counted in graphemes, so a shorter name such as "Go" cannot score rank 3 by being contained in
// the query.
constexpr int shortestContainedName = 3;

bool equalNoCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString q(const std::string& s) { return text::toQString(s); }

}  // namespace

std::optional<int> rank(const std::string& query, const std::vector<std::string>& ids,
                        const std::vector<std::string>& names) {
  // The ranks are: 0 for an id equal ignoring case, 1 for a trimmed name equal ignoring case, 2
  // for a name containing the query, and 3 for a name of at least three graphemes contained in the
  // query. The lowest rank found wins. For example, the query "studio" against the name "Visual
  // Studio Code" gives 2, and "Code Insiders" against "Code" gives 3.
  const QString wanted = text::trimmed(q(query));
  if (wanted.isEmpty()) return std::nullopt;
  std::optional<int> best;
  const auto offer = [&best](int r) {
    if (!best || r < *best) best = r;
  };
  for (const auto& id : ids) {
    if (!id.empty() && equalNoCase(q(id), wanted)) offer(0);
  }
  for (const auto& raw : names) {
    const QString name = text::trimmed(q(raw));
    if (name.isEmpty()) continue;
    if (equalNoCase(name, wanted)) {
      offer(1);
    } else if (name.contains(wanted, Qt::CaseInsensitive)) {
      offer(2);
    } else if (text::graphemeCount(name) >= shortestContainedName && wanted.contains(name, Qt::CaseInsensitive)) {
      offer(3);
    }
  }
  return best;
}

std::vector<std::string> bundleIdAliases(const std::string& bundleIdentifier) {
  // The identifier itself always comes first, so an exact id is tried before any alias.
  std::vector<std::string> out{bundleIdentifier};
  if (bundleIdentifier == "com.google.Chrome") out.push_back("google-chrome");
  return out;
}

bool handsArgumentsToRunningCopy(const std::string& program) {
  // The running program's file name: the browsers, LibreOffice's office process.
  return isWebBrowser(program) || program == "soffice.bin";
}

bool isWebBrowser(const std::string& program) {
  // The running program's file name: Chromium and Chrome, Firefox.
  static const std::set<std::string> programs{"chromium", "chrome", "google-chrome", "firefox", "firefox-esr",
                                              "firefox-bin"};
  // The lookup is an exact, case-sensitive match against the set.
  return programs.count(program) > 0;
}

std::vector<DesktopRunningApp> matchRunning(const std::vector<DesktopRunningApp>& apps,
                                            const std::optional<std::string>& appName,
                                            const std::optional<std::string>& bundleIdentifier) {
  // Higher stackPosition sorts first; stable sorting keeps the input order among equal positions.
  const auto byRecentUse = [](const DesktopRunningApp& a, const DesktopRunningApp& b) {
    return a.stackPosition > b.stackPosition;
  };
  std::vector<DesktopRunningApp> byId;
  if (bundleIdentifier) {
    const auto aliases = bundleIdAliases(*bundleIdentifier);
    for (const auto& app : apps) {
      const bool hit = std::any_of(app.ids.begin(), app.ids.end(), [&](const std::string& id) {
        return std::find(aliases.begin(), aliases.end(), id) != aliases.end();
      });
      if (hit) byId.push_back(app);
    }
    std::stable_sort(byId.begin(), byId.end(), byRecentUse);
  }
  std::vector<DesktopRunningApp> byName;
  if (appName) {
    std::optional<int> best;
    std::vector<std::pair<int, const DesktopRunningApp*>> ranked;
    for (const auto& app : apps) {
      if (const auto r = rank(*appName, app.ids, app.names)) {
        ranked.emplace_back(*r, &app);
        if (!best || *r < *best) best = *r;
      }
    }
    // Only apps at the single best rank are kept; for example, ranks 1, 2 and 1 keep the two
    // rank-1 apps.
    for (const auto& [r, app] : ranked) {
      if (r == best) byName.push_back(*app);
    }
    std::stable_sort(byName.begin(), byName.end(), byRecentUse);
  }
  std::vector<DesktopRunningApp> out;
  std::set<pid_t> seen;
  // Id matches come before name matches, and an app found both ways appears once, at its first
  // place, by pid.
  for (const auto* list : {&byId, &byName}) {
    for (const auto& app : *list) {
      if (seen.insert(app.pid).second) out.push_back(app);
    }
  }
  return out;
}

std::optional<DesktopEntry> findEntry(const std::vector<DesktopEntry>& entries,
                                      const std::optional<std::string>& appName,
                                      const std::optional<std::string>& bundleIdentifier) {
  if (bundleIdentifier) {
    for (const auto& alias : bundleIdAliases(*bundleIdentifier)) {
      for (const auto& e : entries) {
        if (e.id == alias) return e;
      }
    }
  }
  if (!appName) return std::nullopt;
  std::vector<std::string> queries{text::trimmed(*appName)};
  if (queries.front().empty()) return std::nullopt;
  // A name mentioning chrome in any case, such as "chrome", also tries "Google Chrome", but only
  // when the name itself finds no entry.
  if (q(queries.front()).contains(QStringLiteral("chrome"), Qt::CaseInsensitive) && queries.front() != "Google Chrome") {
    queries.push_back("Google Chrome");
  }
  for (const auto& query : queries) {
    const DesktopEntry* chosen = nullptr;
    std::pair<int, int> chosenKey{0, 0};  // (rank, hidden): lower is better
    for (const auto& e : entries) {
      const auto r = rank(query, {e.id}, {e.name, e.executable});
      if (!r) continue;
      // Entries compare by rank, then shown before hidden; the strict comparison keeps the earlier
      // entry on a tie.
      const std::pair<int, int> key{*r, e.shown ? 0 : 1};
      if (!chosen || key < chosenKey) {
        chosen = &e;
        chosenKey = key;
      }
    }
    if (chosen) return *chosen;
  }
  return std::nullopt;
}

bool isOnscreenNormalWindow(const X11ClientWindow& window, std::optional<std::uint32_t> currentDesktop) {
  if (!window.normalLayer || window.hidden || !window.viewable) return false;
  // Windows under 40 in either dimension never count. A window with no desktop, or on all
  // desktops, counts wherever we are, and when the current desktop is unknown a window on any
  // desktop counts.
  if (window.width < 40 || window.height < 40) return false;
  if (!window.desktop || *window.desktop == X11ClientWindow::allDesktops) return true;
  return !currentDesktop || *window.desktop == *currentDesktop;
}

}  // namespace kestrin::desktop_app_matching
