#include "platform/accessibility/AtspiTreeFetcher.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/accessibility/AtspiDBusReply.h"
#include "platform/accessibility/AtspiRoleTable.h"
#include "platform/accessibility/DesktopSnapshotRules.h"
#include "support/Text.h"

namespace kestrin {

using atspi_reply::readBasic;
using atspi_reply::readInterfaces;
using atspi_reply::readReference;
using atspi_reply::readStates;
using atspi_reply::readString;
using atspi_reply::readVariant;

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

}  // namespace

AtspiTreeFetcher::AtspiTreeFetcher(DBusConnection* connection, Naming naming,
                                   std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds stallLimit,
                                   AtspiKeptCaches* kept, AtspiToolkit toolkit)
    : naming_(std::move(naming)), requests_(connection, deadline, stallLimit), kept_(kept),
      toolkit_(toolkit) {
  if (kept_) requests_.setSignalHandler([kept](DBusMessage* signal) { kept->note(signal); });
}

void AtspiTreeFetcher::call(DesktopElementRef element, const char* interface, const char* method,
                            const ReplyHandler& onReply, const std::function<void(DBusMessageIter*)>& append,
                            const char* objectPath) {
  const auto [bus, path] = naming_.locate(element);
  const bool sent = requests_.send(bus.c_str(), objectPath ? objectPath : path.c_str(), interface, method,
                                   [this, element, onReply](DBusMessage* reply) {
                                     --data_[element].inFlight;
                                     onReply(reply);
                                   },
                                   append);
  if (sent) {
    ++data_[element].inFlight;
  } else {
    onReply(nullptr);
  }
}

void AtspiTreeFetcher::getProperty(DesktopElementRef element, const char* interface, const char* property,
                                   const ReplyHandler& onReply) {
  // Always one property at a time: some toolkits crash on a request for all of them at once.
  call(element, "org.freedesktop.DBus.Properties", "Get", onReply, [interface, property](DBusMessageIter* it) {
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &property);
  });
}

AtspiTreeFetcher::ReplyHandler AtspiTreeFetcher::step(DesktopElementRef element, ReplyHandler onReply) {
  ++data_[element].outstanding;
  return [this, element, onReply = std::move(onReply)](DBusMessage* r) {
    onReply(r);
    if (--data_[element].outstanding == 0) advance(element);
  };
}

// What an application's own cache says of its elements, when it keeps one (GTK does; Qt answers
// with nothing). One reply stands for six calls per element. GTK answers only once the
// application was asked for its own bus address; before that it does not know the method.
bool AtspiTreeFetcher::readCache(DesktopElementRef root) {
  const auto [bus, rootPath] = naming_.locate(root);
  bool unknown = false;
  // Qt's GetActions lists the same names as GetName, so its actions take one call instead of
  // one per action plus a count; GTK's lists localized names instead.
  getProperty(root, "org.a11y.atspi.Application", "ToolkitName", [this](DBusMessage* r) {
    actionsInOneCall_ = readString(r, true).compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
  });
  if (kept_ && kept_->find(bus)) {
    // The application answered after any change it made before this snapshot began, and a change
    // signal comes before the answer: what is still kept after it is current.
    if (!pump()) return false;
    if (auto kept = kept_->find(bus)) {
      cache_ = std::move(kept);
      return true;
    }
  }
  const auto ask = [this, root, &unknown, bus = bus] {
    if (kept_) kept_->expect(bus);
    call(root, "org.a11y.atspi.Cache", "GetItems", [this, &unknown, bus](DBusMessage* r) {
      if (!r) {
        unknown = true;
        return;
      }
      cache_->take(r, bus);
      if (kept_) kept_->keep(bus, cache_);
    }, {}, "/org/a11y/atspi/cache");
    return pump();
  };
  if (!ask()) return false;
  if (!unknown || !cache_->empty()) return true;
  call(root, "org.a11y.atspi.Application", "GetApplicationBusAddress", [](DBusMessage*) {});
  if (!pump()) return false;
  unknown = false;
  return ask();
}

void AtspiTreeFetcher::advance(DesktopElementRef element) {
  auto& d = data_[element];
  if (d.stage == 1) {
    classify(element);
  } else if (d.stage == 2) {
    finish(element);
  }
}

void AtspiTreeFetcher::readTop(DesktopElementRef root) {
  levelLimit_ = 1;
  data_[root].isRoot = true;
  identify(root, 0);
}

std::optional<DesktopElementRef> AtspiTreeFetcher::readReportedFocus(DesktopElementRef root) {
  const auto [bus, rootPath] = naming_.locate(root);
  const std::string path = kept_ ? kept_->reportedFocus(bus) : std::string();
  if (path.empty() || path == rootPath) return std::nullopt;
  const DesktopElementRef e = naming_.intern(bus, path);
  if (data_[e].roleRead || data_[e].stage != 0) return e;
  // Its role, then its states (a text element's role depends on them), then the rest. The shape
  // reads it again as any other element when it gets there.
  call(e, kAccessible, "GetRole", [this, e](DBusMessage* r) {
    dbus_uint32_t role = 0;
    if (!readBasic(r, DBUS_TYPE_UINT32, &role)) return;
    askStates(e, [this, e, role](DBusMessage*) {
      auto& d = data_[e];
      d.atspiRole = static_cast<int>(role);
      d.roleRead = true;
      d.axRole = atspi_table::axRole(d.atspiRole, d.parentRole,
                                     (d.atspiRole == ATSPI_ROLE_TEXT || d.atspiRole == ATSPI_ROLE_ENTRY) &&
                                         d.hasState(ATSPI_STATE_MULTI_LINE),
                                     d.atspiRole == ATSPI_ROLE_PARAGRAPH && d.hasState(ATSPI_STATE_EDITABLE));
      readDetails(e);
    });
  });
  return e;
}

void AtspiTreeFetcher::readWindowOf(DesktopElementRef root, DesktopElementRef e,
                                    std::function<void(DesktopElementRef window)> found) {
  askParent(root, e, 0, found);
}

void AtspiTreeFetcher::askParent(DesktopElementRef root, DesktopElementRef e, int level,
                                 const std::function<void(DesktopElementRef window)>& found) {
  getProperty(e, kAccessible, "Parent", [this, root, e, level, found](DBusMessage* r) {
    DBusMessageIter it, variant;
    if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) return;
    dbus_message_iter_recurse(&it, &variant);
    std::string bus, path;
    if (!readReference(&variant, bus, path)) return;
    const auto [rootBus, rootPath] = naming_.locate(root);
    if (bus != rootBus) return;
    if (path == rootPath) {
      found(e);
      return;
    }
    if (level + 1 < snapshot_rules::kMaxTreeLevels) askParent(root, naming_.intern(bus, path), level + 1, found);
  });
}

void AtspiTreeFetcher::readShape(DesktopElementRef root) {
  levelLimit_ = std::numeric_limits<int>::max();
  if (data_[root].stage == 0) {
    data_[root].isRoot = true;
    identify(root, 0);
    return;
  }
  // Read as far as readTop went: the windows' children start now.
  for (const DesktopElementRef e : std::exchange(deferred_, {})) finish(e);
}

// What the element is and how many children it has: all the shape needs of most elements. Each
// element moves on as soon as its own replies are in, so requests for every level of the tree are
// in flight together instead of one level's after the other's.
void AtspiTreeFetcher::identify(DesktopElementRef e, int depth) {
  {
    auto& d = data_[e];
    d.depth = depth;
    d.stage = 1;
    ++d.outstanding;  // held until every request below is out, as in classify
  }
  if (!cache_->empty()) {
    if (const AtspiApplicationCache::Item* cached = cache_->find(naming_.locate(e).second)) {
      const AtspiApplicationCache::Item& item = *cached;
      auto& d = data_[e];
      d.atspiRole = item.role;
      d.roleRead = true;
      // As GetState: an empty set is no answer.
      d.states = item.states;
      d.statesRead = item.states != 0;
      d.interfacesRead = true;
      d.text = item.text;
      d.value = item.value;
      d.action = item.action;
      d.component = item.component;
      d.name = item.name;
      d.nameRead = true;
      d.description = item.description;
      d.descriptionAsked = true;
      if (item.childCount < 0 || d.hasState(ATSPI_STATE_MANAGES_DESCENDANTS) ||
          !cache_->countsOwnChildren(naming_.locate(e).second, item.childCount)) {
        // The cache gives no count (-1) for elements that make their children up as they are
        // asked for, such as menus and tables, and GTK 4's gives 0 for an application root that
        // has a window: where it is not sure or disagrees with itself, the element's own count holds,
        // kept with the cache once asked.
        const AtspiApplicationCache::Learned* learned =
            keepsAnswers(e) ? cache_->learned(naming_.locate(e).second) : nullptr;
        if (learned && learned->childCount) {
          d.childCount = *learned->childCount;
        } else {
          askChildCount(e);
        }
      } else {
        d.childCount = item.childCount;
      }
      if (--data_[e].outstanding == 0) advance(e);
      return;
    }
  }
  // An element the cache leaves out: what an earlier snapshot asked of it, while kept, else asked.
  const std::string path = naming_.locate(e).second;
  const AtspiApplicationCache::Learned* learned = keepsAnswers(e) ? cache_->learned(path) : nullptr;
  if (learned && learned->role) {
    data_[e].atspiRole = *learned->role;
    data_[e].roleRead = true;
  } else {
    call(e, kAccessible, "GetRole", step(e, [this, e, path](DBusMessage* r) {
      dbus_uint32_t role = 0;
      if (readBasic(r, DBUS_TYPE_UINT32, &role)) {
        data_[e].atspiRole = static_cast<int>(role);
        data_[e].roleRead = true;
        if (keepsAnswers(e)) cache_->learn(path).role = data_[e].atspiRole;
      }
    }));
  }
  // Without a cache of the application's own, a kept count only says whether the element has
  // children: the children of one that has are asked afresh (and counted) below.
  if (learned && learned->childCount) {
    data_[e].childCount = *learned->childCount;
  } else {
    askChildCount(e);
  }
  if (learned) {
    auto& d = data_[e];
    if (learned->states && (keepsShape() || !isCollectionRow(e))) {
      d.states = *learned->states;
      d.statesRead = true;
    }
    if (learned->name) {
      d.name = *learned->name;
      d.nameRead = true;
    }
    if (learned->description) {
      d.description = *learned->description;
      d.descriptionAsked = true;
    }
    if (learned->interfacesRead) {
      d.interfacesRead = true;
      d.text = learned->text;
      d.value = learned->value;
      d.action = learned->action;
      d.component = learned->component;
    }
  }
  // Whether the element is shown decides whether its subtree is read at all.
  if (!data_[e].statesRead && !data_[e].statesAsked) askStates(e, step(e, [](DBusMessage*) {}));
  if (--data_[e].outstanding == 0) advance(e);
}

// Counted towards the element's current stage, as its other shape reads.
void AtspiTreeFetcher::askChildCount(DesktopElementRef e) {
  getProperty(e, kAccessible, "ChildCount", step(e, [this, e](DBusMessage* r) {
    dbus_int32_t n = 0;
    if (!readVariant(r, DBUS_TYPE_INT32, &n)) return;
    data_[e].childCount = std::max(0, static_cast<int>(n));
    // An element that makes its children up counts them afresh each time.
    if (keepsAnswers(e) && !data_[e].hasState(ATSPI_STATE_MANAGES_DESCENDANTS)) {
      cache_->learn(naming_.locate(e).second).childCount = data_[e].childCount;
    }
  }));
}

bool AtspiTreeFetcher::isCollectionRow(DesktopElementRef e) {
  const auto& d = data_[e];
  return d.parent != 0 && snapshot_rules::cutsChildRows(data_[d.parent].axRole);
}

bool AtspiTreeFetcher::keepsAnswers(DesktopElementRef e) {
  const auto& d = data_[e];
  return cache_->answered() && !d.madeUp && !d.hasState(ATSPI_STATE_TRANSIENT);
}

// The children, and what decides whether the element gets a line and where its children rank.
void AtspiTreeFetcher::classify(DesktopElementRef e) {
  auto& d = data_[e];
  if (!d.roleRead) {
    d.stage = 2;
    return;
  }
  // A text element's role depends on whether it takes several lines, a paragraph's on whether it
  // can be edited.
  if ((d.atspiRole == ATSPI_ROLE_TEXT || d.atspiRole == ATSPI_ROLE_ENTRY || d.atspiRole == ATSPI_ROLE_PARAGRAPH) &&
      !d.statesRead && !d.statesAsked) {
    ++d.outstanding;
    askStates(e, [this, e](DBusMessage*) {
      if (--data_[e].outstanding == 0) advance(e);
    });
    return;
  }
  d.stage = 2;
  // Held while the requests go out, so that a request that fails at once cannot move the element
  // on before the others are sent.
  ++d.outstanding;
  const int depth = d.depth;
  const bool multiLine = d.hasState(ATSPI_STATE_MULTI_LINE);
  d.axRole = atspi_table::axRole(d.atspiRole, d.parentRole,
                                 (d.atspiRole == ATSPI_ROLE_TEXT || d.atspiRole == ATSPI_ROLE_ENTRY) && multiLine,
                                 d.atspiRole == ATSPI_ROLE_PARAGRAPH && d.hasState(ATSPI_STATE_EDITABLE));
  // Depth counts listed levels; a structural element may have no line, so it adds none here.
  const int childDepth = depth + (snapshot_rules::isStructuralRole(d.axRole) ? 0 : 1);
  // A subtree that is neither showing nor visible is not walked (a menu bar's closed menus are).
  const bool readChildren = childDepth <= snapshot_rules::kMaxDepth && d.childCount > 0 && !(d.hidden(toolkit_) && !d.isRoot && !d.keepsHidden);
  if (readChildren && takeCachedChildren(e)) {
    // Known from the cache.
  } else if (readChildren) {
    if (snapshot_rules::cutsChildRows(d.axRole) && d.hasState(ATSPI_STATE_MANAGES_DESCENDANTS) &&
        d.childCount > snapshot_rules::kCollectionRows) {
      // Made up on demand, possibly millions: only the rows that can be shown.
      d.childSlots.assign(snapshot_rules::kCollectionRows, 0);
      for (int k = 0; k < snapshot_rules::kCollectionRows; ++k) {
        call(e, kAccessible, "GetChildAtIndex", step(e, [this, e, k](DBusMessage* r) {
          DBusMessageIter it;
          std::string bus, path;
          if (r && dbus_message_iter_init(r, &it) && readReference(&it, bus, path)) {
            data_[e].childSlots[static_cast<std::size_t>(k)] = naming_.intern(bus, path);
          }
        }), [k](DBusMessageIter* it) {
          const dbus_int32_t index = k;
          dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &index);
        });
      }
    } else {
      // The children of an element in the application's cache are kept with it once asked.
      const auto [bus, path] = naming_.locate(e);
      const bool learns = !d.hasState(ATSPI_STATE_MANAGES_DESCENDANTS) && keepsAnswers(e) && keepsShape();
      if (const auto* learned = learns ? cache_->learnedChildren(path) : nullptr) {
        for (const auto& child : *learned) d.childSlots.push_back(naming_.intern(bus, child));
      } else {
        call(e, kAccessible, "GetChildren", step(e, [this, e, learns, bus = bus, path = path](DBusMessage* r) {
          DBusMessageIter it, array;
          if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
          std::vector<std::string> paths;
          bool sameApplication = true;
          for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
               dbus_message_iter_next(&array)) {
            std::string childBus, childPath;
            if (!readReference(&array, childBus, childPath)) continue;
            data_[e].childSlots.push_back(naming_.intern(childBus, childPath));
            sameApplication = sameApplication && childBus == bus;
            paths.push_back(std::move(childPath));
          }
          // The count kept from an earlier snapshot may be out of date: the children are the count.
          if (!keepsShape()) {
            data_[e].childCount = static_cast<int>(paths.size());
            if (keepsAnswers(e)) cache_->learn(path).childCount = data_[e].childCount;
          }
          // Children in another application (an embedded one) are not this cache's to keep.
          if (learns && sameApplication) cache_->learnChildren(path, std::move(paths));
        }));
      }
    }
  }
  // Nothing below holds up the children: the walk over the shape only needs these by its end.
  if (snapshot_rules::isStructuralRole(d.axRole)) {
    // A structural element is listed only when it has a title or a value.
    afterBasics(e, [this, e] { askValue(e); });
  } else if (atspi_table::isWindowRole(d.atspiRole, d.parentRole) || d.axRole == QLatin1String("AXWindow")) {
    // An active window ranks its chrome first.
    askStates(e);
  } else if (d.axRole == QLatin1String("AXMenuBarItem")) {
    // A menu bar whose items repeat an earlier bar's is a copy: the walk compares their titles.
    askName(e);
  }
  if (--data_[e].outstanding == 0) advance(e);
}

// The children as the cache lists them, by their index in the element, when it lists every one of
// them exactly once (GTK leaves the index at -1 for some, and leaves out the children of elements
// that make them up as they are asked for).
bool AtspiTreeFetcher::takeCachedChildren(DesktopElementRef e) {
  auto& d = data_[e];
  const auto* kids = cache_->completeChildren(naming_.locate(e).second, d.childCount);
  if (!kids) return false;
  const int n = snapshot_rules::cutsChildRows(d.axRole) && d.hasState(ATSPI_STATE_MANAGES_DESCENDANTS)
                    ? std::min(d.childCount, snapshot_rules::kCollectionRows)
                    : d.childCount;
  const std::string bus = naming_.locate(e).first;
  d.childSlots.clear();
  for (int k = 0; k < n; ++k) d.childSlots.push_back(naming_.intern(bus, (*kids)[static_cast<std::size_t>(k)].second));
  return true;
}

// The children start their own reads.
void AtspiTreeFetcher::finish(DesktopElementRef e) {
  if (data_[e].level >= levelLimit_) {
    data_[e].stage = 3;
    deferred_.push_back(e);
    return;
  }
  std::vector<DesktopElementRef> found;
  int depth = 0, atspiRole = -1, level = 0;
  bool keepsHidden = false, madeUp = false, belowViewport = false;
  {
    auto& d = data_[e];
    d.stage = 3;
    level = d.level + 1;
    madeUp = d.madeUp || d.hasState(ATSPI_STATE_MANAGES_DESCENDANTS);
    found = std::move(d.childSlots);
    depth = d.depth + (snapshot_rules::isStructuralRole(d.axRole) ? 0 : 1);
    atspiRole = d.atspiRole;
    keepsHidden = d.keepsHidden || snapshot_rules::keepsHiddenDescendants(d.axRole);
    belowViewport = d.belowViewport || d.atspiRole == ATSPI_ROLE_VIEWPORT;
  }
  for (auto child : found) {
    if (child == 0) continue;
    data_[e].children.push_back(child);
    auto& c = data_[child];
    // An element listed twice (a broken tree) is read once.
    if (c.stage != 0) continue;
    c.parentRole = atspiRole;
    c.parent = e;
    c.level = level;
    c.keepsHidden = keepsHidden;
    c.belowViewport = belowViewport;
    c.madeUp = madeUp;
    identify(child, depth);
  }
}

bool AtspiTreeFetcher::askStates(DesktopElementRef e, ReplyHandler then) {
  auto& d = data_[e];
  if (d.statesRead || d.statesAsked) return false;
  d.statesAsked = true;
  call(e, kAccessible, "GetState", [this, e, then = std::move(then)](DBusMessage* r) {
    if (const auto bits = readStates(r)) {
      data_[e].states = *bits;
      data_[e].statesRead = true;
      // Kept with the cache, unless the element turns out to be transient or to make its children
      // up (then its count is never kept either).
      const std::string path = naming_.locate(e).second;
      if (keepsAnswers(e)) {
        auto& learned = cache_->learn(path);
        learned.states = *bits;
        if (data_[e].hasState(ATSPI_STATE_MANAGES_DESCENDANTS)) learned.childCount.reset();
      } else if (cache_->answered()) {
        cache_->forget(path);
      }
    }
    if (then) then(r);
  });
  return true;
}

bool AtspiTreeFetcher::askName(DesktopElementRef e, ReplyHandler then) {
  auto& d = data_[e];
  if (d.nameRead || d.nameAsked) return false;
  d.nameAsked = true;
  getProperty(e, kAccessible, "Name", [this, e, then = std::move(then)](DBusMessage* r) {
    data_[e].name = readString(r, true);
    data_[e].nameRead = r != nullptr;
    if (r && keepsAnswers(e)) cache_->learn(naming_.locate(e).second).name = data_[e].name;
    if (then) then(r);
  });
  return true;
}

bool AtspiTreeFetcher::askInterfaces(DesktopElementRef e, ReplyHandler then) {
  auto& d = data_[e];
  if (d.interfacesRead || d.interfacesAsked) return false;
  d.interfacesAsked = true;
  call(e, kAccessible, "GetInterfaces", [this, e, then = std::move(then)](DBusMessage* r) {
    DBusMessageIter it;
    if (r && dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      auto& x = data_[e];
      x.interfacesRead = true;
      readInterfaces(&it, x.text, x.value, x.action, x.component);
      if (keepsAnswers(e)) {
        auto& learned = cache_->learn(naming_.locate(e).second);
        learned.interfacesRead = true;
        learned.text = x.text;
        learned.value = x.value;
        learned.action = x.action;
        learned.component = x.component;
      }
    }
    if (then) then(r);
  });
  return true;
}

void AtspiTreeFetcher::afterBasics(DesktopElementRef e, std::function<void()> then) {
  auto left = std::make_shared<int>(1);  // held until all three are asked
  const auto joined = [left, then = std::move(then)](DBusMessage*) {
    if (--*left == 0) then();
  };
  if (askStates(e, joined)) ++*left;
  if (askName(e, joined)) ++*left;
  if (askInterfaces(e, joined)) ++*left;
  joined(nullptr);
}

void AtspiTreeFetcher::askValue(DesktopElementRef e) {
  auto& d = data_[e];
  if (d.valueAsked) return;
  d.valueAsked = true;
  // A password field's text is never read: it is the secret, or bullets that tell its length.
  if (d.atspiRole == ATSPI_ROLE_PASSWORD_TEXT) return;
  if (d.text && (d.hasState(ATSPI_STATE_EDITABLE) || toolkit_.label(d.name, d.atspiRole == ATSPI_ROLE_LABEL, {}).trimmed().isEmpty())) {
    getProperty(e, "org.a11y.atspi.Text", "CharacterCount", [this, e](DBusMessage* r) {
      dbus_int32_t n = 0;
      if (!readVariant(r, DBUS_TYPE_INT32, &n)) return;
      if (n <= 0) {
        data_[e].valueText = QString();
        return;
      }
      const dbus_int32_t end = std::min<dbus_int32_t>(n, 4096);
      call(e, "org.a11y.atspi.Text", "GetText", [this, e](DBusMessage* t) { data_[e].valueText = readString(t, false); },
           [end](DBusMessageIter* it) {
             const dbus_int32_t start = 0;
             dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &start);
             dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &end);
           });
    });
  } else if (d.value && atspi_table::showsNumericValue(d.axRole)) {
    getProperty(e, "org.a11y.atspi.Value", "CurrentValue", [this, e](DBusMessage* r) {
      double v = 0;
      if (readVariant(r, DBUS_TYPE_DOUBLE, &v)) data_[e].valueText = QString::fromStdString(text::shortest(v));
    });
  }
}

void AtspiTreeFetcher::readDetails(DesktopElementRef e) {
  auto& d = data_[e];
  if (d.detailed || !d.roleRead) return;
  d.detailed = true;
  if (!d.descriptionAsked) {
    d.descriptionAsked = true;
    getProperty(e, kAccessible, "Description", [this, e](DBusMessage* r) {
      data_[e].description = readString(r, true);
      if (r && keepsAnswers(e)) cache_->learn(naming_.locate(e).second).description = data_[e].description;
    });
  }
  afterBasics(e, [this, e] {
    askValue(e);
    readActions(e);
    auto& x = data_[e];
    if (x.axRole == QLatin1String("AXWindow") && x.component && !x.extentsAsked) {
      x.extentsAsked = true;
      call(e, "org.a11y.atspi.Component", "GetExtents", [this, e](DBusMessage* r) {
        DBusMessageIter it, s;
        if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return;
        dbus_message_iter_recurse(&it, &s);
        dbus_int32_t v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 && dbus_message_iter_get_arg_type(&s) == DBUS_TYPE_INT32; ++k) {
          dbus_message_iter_get_basic(&s, &v[k]);
          dbus_message_iter_next(&s);
        }
        auto& y = data_[e];
        y.extentsRead = true;
        y.x = v[0];
        y.y = v[1];
        y.width = v[2];
        y.height = v[3];
      }, [](DBusMessageIter* it) {
        const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &screen);
      });
    }
  });
}

// Action names in one call. Qt lists the names themselves; GTK may list them localized, so a name
// that is not one the snapshot knows is asked for again by index, which always gives the name.
void AtspiTreeFetcher::readActions(DesktopElementRef e) {
  auto& d = data_[e];
  if (!d.action || d.actionsAsked) return;
  d.actionsAsked = true;
  call(e, "org.a11y.atspi.Action", "GetActions", [this, e](DBusMessage* r) {
    DBusMessageIter it, array;
    if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
    std::vector<QString> names;
    for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
         dbus_message_iter_next(&array)) {
      DBusMessageIter f;
      dbus_message_iter_recurse(&array, &f);
      const char* name = nullptr;
      if (dbus_message_iter_get_arg_type(&f) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&f, &name);
      names.push_back(atspi_table::capString(QString::fromUtf8(name ? name : "")));
    }
    data_[e].actionNames = names;
    if (actionsInOneCall_) return;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (atspi_table::actionForName(names[k])) continue;
      data_[e].actionNames[k].clear();
      call(e, "org.a11y.atspi.Action", "GetName", [this, e, k](DBusMessage* n) {
        auto& x = data_[e];
        if (k < x.actionNames.size()) x.actionNames[k] = readString(n, false);
      }, [k](DBusMessageIter* a) {
        const dbus_int32_t index = static_cast<dbus_int32_t>(k);
        dbus_message_iter_append_basic(a, DBUS_TYPE_INT32, &index);
      });
    }
  });
}

}  // namespace kestrin
