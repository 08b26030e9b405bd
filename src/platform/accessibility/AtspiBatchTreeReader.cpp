#include "platform/accessibility/AtspiBatchTreeReader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

#include "platform/accessibility/AtspiRoleTable.h"
#include "support/Text.h"

namespace kestrin {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

bool readVariant(DBusMessage* reply, int type, void* out) {
  DBusMessageIter it, variant;
  if (!reply || !dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) return false;
  dbus_message_iter_recurse(&it, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != type) return false;
  dbus_message_iter_get_basic(&variant, out);
  return true;
}

bool readBasic(DBusMessage* reply, int type, void* out) {
  DBusMessageIter it;
  if (!reply || !dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != type) return false;
  dbus_message_iter_get_basic(&it, out);
  return true;
}

QString readString(DBusMessage* reply, bool variant) {
  const char* s = nullptr;
  if (!(variant ? readVariant(reply, DBUS_TYPE_STRING, &s) : readBasic(reply, DBUS_TYPE_STRING, &s)) || !s) return {};
  return atspi_table::capString(QString::fromUtf8(s));
}

// One (so) reference: the bus name and the object path.
bool readReference(DBusMessageIter* it, std::string& bus, std::string& path) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return false;
  DBusMessageIter s;
  dbus_message_iter_recurse(it, &s);
  const char* b = nullptr;
  const char* p = nullptr;
  if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_STRING) return false;
  dbus_message_iter_get_basic(&s, &b);
  dbus_message_iter_next(&s);
  if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_OBJECT_PATH) return false;
  dbus_message_iter_get_basic(&s, &p);
  bus = b ? b : "";
  path = p ? p : "";
  // The null reference stands for no element.
  return path != "/org/a11y/atspi/null";
}

}  // namespace

AtspiBatchTreeReader::AtspiBatchTreeReader(DBusConnection* connection, Hooks hooks, const DesktopTreeWalkRules& rules,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::milliseconds stallLimit)
    : connection_(connection), hooks_(std::move(hooks)), rules_(rules), deadline_(deadline), stallLimit_(stallLimit) {}

void AtspiBatchTreeReader::call(DesktopElementRef element, const char* interface, const char* method,
                                const ReplyHandler& onReply, const std::function<void(DBusMessageIter*)>& append,
                                const char* objectPath) {
  const auto [bus, path] = hooks_.locate(element);
  DBusMessage* msg = dbus_message_new_method_call(bus.c_str(), objectPath ? objectPath : path.c_str(), interface, method);
  if (!msg) {
    onReply(nullptr);
    return;
  }
  if (append) {
    DBusMessageIter it;
    dbus_message_iter_init_append(msg, &it);
    append(&it);
  }
  dbus_uint32_t serial = 0;
  const bool sent = dbus_connection_send(connection_, msg, &serial);
  dbus_message_unref(msg);
  if (sent) {
    ++data_[element].inFlight;
    pending_.emplace(serial, [this, element, onReply](DBusMessage* reply) {
      --data_[element].inFlight;
      onReply(reply);
    });
  } else {
    onReply(nullptr);
  }
}

void AtspiBatchTreeReader::getProperty(DesktopElementRef element, const char* interface, const char* property,
                                       const ReplyHandler& onReply) {
  // Always one property at a time: some toolkits crash on a request for all of them at once.
  call(element, "org.freedesktop.DBus.Properties", "Get", onReply, [interface, property](DBusMessageIter* it) {
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &property);
  });
}

bool AtspiBatchTreeReader::pump() {
  auto lastProgress = std::chrono::steady_clock::now();
  while (!pending_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_ || now - lastProgress >= stallLimit_) {
      stalled_ = stalled_ || now - lastProgress >= stallLimit_;
      pending_.clear();
      return false;
    }
    const auto wait = std::min(deadline_ - now, stallLimit_ - (now - lastProgress));
    const int ms = std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    if (!dbus_connection_read_write(connection_, ms)) {
      stalled_ = true;
      pending_.clear();
      return false;
    }
    while (DBusMessage* msg = dbus_connection_pop_message(connection_)) {
      const int type = dbus_message_get_type(msg);
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
        auto it = pending_.find(dbus_message_get_reply_serial(msg));
        if (it != pending_.end()) {
          auto handler = std::move(it->second);
          pending_.erase(it);
          handler(type == DBUS_MESSAGE_TYPE_ERROR ? nullptr : msg);
          lastProgress = std::chrono::steady_clock::now();
        }
      }
      dbus_message_unref(msg);
    }
  }
  return true;
}

AtspiBatchTreeReader::ReplyHandler AtspiBatchTreeReader::step(DesktopElementRef element, ReplyHandler onReply) {
  ++data_[element].outstanding;
  return [this, element, onReply = std::move(onReply)](DBusMessage* r) {
    onReply(r);
    if (--data_[element].outstanding == 0) advance(element);
  };
}

// What an application's own cache says of its elements, when it keeps one (GTK does; Qt answers
// with nothing). One reply stands for six calls per element. GTK answers only once the
// application was asked for its own bus address; before that it does not know the method.
bool AtspiBatchTreeReader::readCache(DesktopElementRef root) {
  const auto [bus, rootPath] = hooks_.locate(root);
  bool unknown = false;
  // Qt's GetActions lists the same names as GetName, so its actions take one call instead of
  // one per action plus a count; GTK's lists localized names instead.
  getProperty(root, "org.a11y.atspi.Application", "ToolkitName", [this](DBusMessage* r) {
    actionsInOneCall_ = readString(r, true).compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
  });
  const auto ask = [this, root, &unknown, bus = bus] {
    call(root, "org.a11y.atspi.Cache", "GetItems", [this, &unknown, bus](DBusMessage* r) {
      if (!r) {
        unknown = true;
        return;
      }
      takeCache(r, bus);
    }, {}, "/org/a11y/atspi/cache");
    return pump();
  };
  if (!ask()) return false;
  if (!unknown || !cache_.empty()) return true;
  call(root, "org.a11y.atspi.Application", "GetApplicationBusAddress", [](DBusMessage*) {});
  if (!pump()) return false;
  unknown = false;
  return ask();
}

void AtspiBatchTreeReader::takeCache(DBusMessage* reply, const std::string& bus) {
  // Each item: (so) element, (so) application, (so) parent, index, child count, interfaces,
  // name, role, description, states.
  if (!reply || std::string_view(dbus_message_get_signature(reply)) != "a((so)(so)(so)iiassusau)") return;
  DBusMessageIter it, array;
  dbus_message_iter_init(reply, &it);
  for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&array)) {
    DBusMessageIter f;
    dbus_message_iter_recurse(&array, &f);
    std::string itemBus, path, ignoredBus, ignoredPath;
    if (!readReference(&f, itemBus, path) || itemBus != bus) continue;
    dbus_message_iter_next(&f);  // application
    dbus_message_iter_next(&f);
    std::string parentBus, parentPath;
    const bool hasParent = readReference(&f, parentBus, parentPath) && parentBus == bus;
    dbus_message_iter_next(&f);
    dbus_int32_t index = -1;
    dbus_message_iter_get_basic(&f, &index);
    if (hasParent) cacheChildren_[parentPath].emplace_back(static_cast<int>(index), path);
    dbus_message_iter_next(&f);
    CacheItem item;
    dbus_int32_t childCount = 0;
    dbus_message_iter_get_basic(&f, &childCount);
    item.childCount = static_cast<int>(childCount);
    dbus_message_iter_next(&f);
    DBusMessageIter ifaces;
    for (dbus_message_iter_recurse(&f, &ifaces); dbus_message_iter_get_arg_type(&ifaces) == DBUS_TYPE_STRING;
         dbus_message_iter_next(&ifaces)) {
      const char* name = nullptr;
      dbus_message_iter_get_basic(&ifaces, &name);
      const std::string_view n(name);
      item.text = item.text || n == "org.a11y.atspi.Text";
      item.value = item.value || n == "org.a11y.atspi.Value";
      item.action = item.action || n == "org.a11y.atspi.Action";
      item.component = item.component || n == "org.a11y.atspi.Component";
    }
    dbus_message_iter_next(&f);
    const char* s = nullptr;
    dbus_message_iter_get_basic(&f, &s);
    item.name = atspi_table::capString(QString::fromUtf8(s));
    dbus_message_iter_next(&f);
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&f, &role);
    item.role = static_cast<int>(role);
    dbus_message_iter_next(&f);
    dbus_message_iter_get_basic(&f, &s);
    item.description = atspi_table::capString(QString::fromUtf8(s));
    dbus_message_iter_next(&f);
    DBusMessageIter states;
    int word = 0;
    for (dbus_message_iter_recurse(&f, &states); word < 2 && dbus_message_iter_get_arg_type(&states) == DBUS_TYPE_UINT32;
         dbus_message_iter_next(&states), ++word) {
      dbus_uint32_t v = 0;
      dbus_message_iter_get_basic(&states, &v);
      item.states |= static_cast<quint64>(v) << (32 * word);
    }
    cache_.emplace(std::move(path), std::move(item));
  }
}

void AtspiBatchTreeReader::prefetch(DesktopElementRef root) {
  data_[root].parentRole = std::nullopt;
  // An application that cannot answer this in time is not asked for more.
  if (!readCache(root)) {
    incomplete_ = true;
    return;
  }
  // The shape may take most of the time, not all of it: what it reached is still read in full.
  const auto fullDeadline = deadline_;
  const auto start = std::chrono::steady_clock::now();
  if (fullDeadline > start) deadline_ = start + (fullDeadline - start) * 7 / 10;
  identify(root, 0);
  const bool shapeRead = pump();
  deadline_ = fullDeadline;
  if (!shapeRead) {
    incomplete_ = true;
    if (stalled_) return;
  }

  // A trial walk over the shape: which elements get a line, and the order the walk meets them.
  trial_ = true;
  visited_.clear();
  const DesktopTreeWalk shape = rules_.walk(*this, root, [this] { return expired(); });
  trial_ = false;
  missed_ = false;
  const std::vector<DesktopElementRef> order = std::move(visited_);
  visited_.clear();

  const std::size_t listed =
      std::min<std::size_t>(shape.accepted.size(), static_cast<std::size_t>(std::max(0, rules_.maxListedElements)));
  for (std::size_t i = 0; i < listed; ++i) readDetails(shape.accepted[i]);
  if (!pump()) {
    incomplete_ = true;
    return;
  }
  if (shapeRead) settleFocus(order);
}

// The walk takes the first element in its own order that holds the focus. Listed elements have
// their states by now; the others are asked only when the focus could be among them.
void AtspiBatchTreeReader::settleFocus(const std::vector<DesktopElementRef>& order) {
  const auto first = [this, &order](std::vector<DesktopElementRef>* unknown) -> std::optional<DesktopElementRef> {
    for (const auto e : order) {
      const auto& d = data_[e];
      if (!d.roleRead || atspi_table::isWindowRole(d.atspiRole) || d.atspiRole == ATSPI_ROLE_APPLICATION) continue;
      if (!d.statesRead && !d.statesAsked) {
        if (unknown) unknown->push_back(e);
        continue;
      }
      if (hasState(d, ATSPI_STATE_FOCUSED)) return e;
    }
    return std::nullopt;
  };
  std::vector<DesktopElementRef> unknown;
  auto focused = first(&unknown);
  if (!unknown.empty() && (!focused || std::find(order.begin(), order.end(), unknown.front()) <
                                           std::find(order.begin(), order.end(), *focused))) {
    for (const auto e : unknown) askStates(e);
    if (!pump()) {
      incomplete_ = true;
      return;
    }
    focused = first(nullptr);
  }
  if (focused && !data_[*focused].detailed) {
    readDetails(*focused);
    if (!pump()) incomplete_ = true;
  }
}

void AtspiBatchTreeReader::advance(DesktopElementRef element) {
  auto& d = data_[element];
  if (d.stage == 1) {
    classify(element);
  } else if (d.stage == 2) {
    finish(element);
  }
}

namespace {

std::optional<quint64> readStates(DBusMessage* r) {
  DBusMessageIter it, array;
  if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return std::nullopt;
  dbus_message_iter_recurse(&it, &array);
  quint64 bits = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++word) {
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&array, &v);
    bits |= static_cast<quint64>(v) << (32 * word);
    dbus_message_iter_next(&array);
  }
  // An element always has some state; an empty set means the read failed.
  if (!bits) return std::nullopt;
  return bits;
}

}  // namespace

// What the element is and how many children it has: all the shape needs of most elements. Each
// element moves on as soon as its own replies are in, so requests for every level of the tree are
// in flight together instead of one level's after the other's.
void AtspiBatchTreeReader::identify(DesktopElementRef e, int depth) {
  {
    auto& d = data_[e];
    d.depth = depth;
    d.stage = 1;
    ++d.outstanding;  // held until every request below is out, as in classify
  }
  if (!cache_.empty()) {
    if (auto it = cache_.find(hooks_.locate(e).second); it != cache_.end()) {
      const CacheItem& item = it->second;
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
      if (item.childCount < 0 || hasState(d, ATSPI_STATE_MANAGES_DESCENDANTS)) {
        // The cache gives no count (-1) for elements that make their children up as they are
        // asked for, such as menus and tables: their own count holds.
        askChildCount(e);
      } else {
        d.childCount = item.childCount;
      }
      if (--data_[e].outstanding == 0) advance(e);
      return;
    }
  }
  call(e, kAccessible, "GetRole", step(e, [this, e](DBusMessage* r) {
    dbus_uint32_t role = 0;
    if (readBasic(r, DBUS_TYPE_UINT32, &role)) {
      data_[e].atspiRole = static_cast<int>(role);
      data_[e].roleRead = true;
    }
  }));
  askChildCount(e);
  if (--data_[e].outstanding == 0) advance(e);
}

// Counted towards the element's current stage, as its other shape reads.
void AtspiBatchTreeReader::askChildCount(DesktopElementRef e) {
  getProperty(e, kAccessible, "ChildCount", step(e, [this, e](DBusMessage* r) {
    dbus_int32_t n = 0;
    if (readVariant(r, DBUS_TYPE_INT32, &n)) data_[e].childCount = std::max(0, static_cast<int>(n));
  }));
}

// The children, and what decides whether the element gets a line and where its children rank.
void AtspiBatchTreeReader::classify(DesktopElementRef e) {
  auto& d = data_[e];
  if (!d.roleRead) {
    d.stage = 2;
    return;
  }
  // A text element's role depends on whether it takes several lines.
  if ((d.atspiRole == ATSPI_ROLE_TEXT || d.atspiRole == ATSPI_ROLE_ENTRY) && !d.statesRead && !d.statesAsked) {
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
  const bool multiLine = hasState(d, ATSPI_STATE_MULTI_LINE);
  d.axRole = atspi_table::axRole(d.atspiRole, d.parentRole,
                                 (d.atspiRole == ATSPI_ROLE_TEXT || d.atspiRole == ATSPI_ROLE_ENTRY) && multiLine);
  if (depth < rules_.maxDepth && d.childCount > 0 && takeCachedChildren(e)) {
    // Known from the cache.
  } else if (depth < rules_.maxDepth && d.childCount > 0) {
    if (rules_.isLargeCollectionRole(d.axRole) && d.childCount > rules_.collectionRows) {
      d.childSlots.assign(rules_.collectionRows, 0);
      for (int k = 0; k < rules_.collectionRows; ++k) {
        call(e, kAccessible, "GetChildAtIndex", step(e, [this, e, k](DBusMessage* r) {
          DBusMessageIter it;
          std::string bus, path;
          if (r && dbus_message_iter_init(r, &it) && readReference(&it, bus, path)) {
            data_[e].childSlots[static_cast<std::size_t>(k)] = hooks_.intern(bus, path);
          }
        }), [k](DBusMessageIter* it) {
          const dbus_int32_t index = k;
          dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &index);
        });
      }
    } else {
      call(e, kAccessible, "GetChildren", step(e, [this, e](DBusMessage* r) {
        DBusMessageIter it, array;
        if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
        for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
             dbus_message_iter_next(&array)) {
          std::string bus, path;
          if (readReference(&array, bus, path)) data_[e].childSlots.push_back(hooks_.intern(bus, path));
        }
      }));
    }
  }
  // Nothing below holds up the children: the walk over the shape only needs these by its end.
  if (rules_.isStructuralRole(d.axRole)) {
    // A structural element is listed only when it has a title or a value.
    afterBasics(e, [this, e] { askValue(e); });
  } else if (atspi_table::isWindowRole(d.atspiRole) || d.axRole == QLatin1String("AXWindow")) {
    // An active window ranks its chrome first.
    askStates(e);
  }
  if (--data_[e].outstanding == 0) advance(e);
}

// The children as the cache lists them, by their index in the element, when it lists every one of
// them exactly once (GTK leaves the index at -1 for some, and leaves out the children of elements
// that make them up as they are asked for).
bool AtspiBatchTreeReader::takeCachedChildren(DesktopElementRef e) {
  if (cacheChildren_.empty()) return false;
  auto& d = data_[e];
  const auto it = cacheChildren_.find(hooks_.locate(e).second);
  if (it == cacheChildren_.end() || static_cast<int>(it->second.size()) != d.childCount) return false;
  auto& kids = it->second;
  std::sort(kids.begin(), kids.end());
  for (int k = 0; k < d.childCount; ++k) {
    if (kids[static_cast<std::size_t>(k)].first != k) return false;
  }
  const int n = rules_.isLargeCollectionRole(d.axRole) ? std::min(d.childCount, rules_.collectionRows)
                                                                 : d.childCount;
  const std::string bus = hooks_.locate(e).first;
  d.childSlots.clear();
  for (int k = 0; k < n; ++k) d.childSlots.push_back(hooks_.intern(bus, kids[static_cast<std::size_t>(k)].second));
  return true;
}

// The children start their own reads.
void AtspiBatchTreeReader::finish(DesktopElementRef e) {
  std::vector<DesktopElementRef> found;
  int depth = 0, atspiRole = -1;
  {
    auto& d = data_[e];
    d.stage = 3;
    found = std::move(d.childSlots);
    depth = d.depth;
    atspiRole = d.atspiRole;
  }
  for (auto child : found) {
    if (child == 0) continue;
    data_[e].children.push_back(child);
    auto& c = data_[child];
    // An element listed twice (a broken tree) is read once.
    if (c.stage != 0) continue;
    c.parentRole = atspiRole;
    identify(child, depth + 1);
  }
}

bool AtspiBatchTreeReader::askStates(DesktopElementRef e, ReplyHandler then) {
  auto& d = data_[e];
  if (d.statesRead || d.statesAsked) return false;
  d.statesAsked = true;
  call(e, kAccessible, "GetState", [this, e, then = std::move(then)](DBusMessage* r) {
    if (const auto bits = readStates(r)) {
      data_[e].states = *bits;
      data_[e].statesRead = true;
    }
    if (then) then(r);
  });
  return true;
}

bool AtspiBatchTreeReader::askName(DesktopElementRef e, ReplyHandler then) {
  auto& d = data_[e];
  if (d.nameRead || d.nameAsked) return false;
  d.nameAsked = true;
  getProperty(e, kAccessible, "Name", [this, e, then = std::move(then)](DBusMessage* r) {
    data_[e].name = readString(r, true);
    data_[e].nameRead = r != nullptr;
    if (then) then(r);
  });
  return true;
}

bool AtspiBatchTreeReader::askInterfaces(DesktopElementRef e, ReplyHandler then) {
  auto& d = data_[e];
  if (d.interfacesRead || d.interfacesAsked) return false;
  d.interfacesAsked = true;
  call(e, kAccessible, "GetInterfaces", [this, e, then = std::move(then)](DBusMessage* r) {
    DBusMessageIter it, array;
    if (r && dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      auto& x = data_[e];
      x.interfacesRead = true;
      for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING;
           dbus_message_iter_next(&array)) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&array, &name);
        const std::string_view n(name);
        x.text = x.text || n == "org.a11y.atspi.Text";
        x.value = x.value || n == "org.a11y.atspi.Value";
        x.action = x.action || n == "org.a11y.atspi.Action";
        x.component = x.component || n == "org.a11y.atspi.Component";
      }
    }
    if (then) then(r);
  });
  return true;
}

void AtspiBatchTreeReader::afterBasics(DesktopElementRef e, std::function<void()> then) {
  auto left = std::make_shared<int>(1);  // held until all three are asked
  const auto joined = [left, then = std::move(then)](DBusMessage*) {
    if (--*left == 0) then();
  };
  if (askStates(e, joined)) ++*left;
  if (askName(e, joined)) ++*left;
  if (askInterfaces(e, joined)) ++*left;
  joined(nullptr);
}

void AtspiBatchTreeReader::askValue(DesktopElementRef e) {
  auto& d = data_[e];
  if (d.valueAsked) return;
  d.valueAsked = true;
  if (d.text && (hasState(d, ATSPI_STATE_EDITABLE) || d.name.trimmed().isEmpty())) {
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
  } else if (d.value) {
    getProperty(e, "org.a11y.atspi.Value", "CurrentValue", [this, e](DBusMessage* r) {
      double v = 0;
      if (readVariant(r, DBUS_TYPE_DOUBLE, &v)) data_[e].valueText = QString::fromStdString(text::shortest(v));
    });
  }
}

void AtspiBatchTreeReader::readDetails(DesktopElementRef e) {
  auto& d = data_[e];
  if (d.detailed || !d.roleRead) return;
  d.detailed = true;
  if (!d.descriptionAsked) {
    d.descriptionAsked = true;
    getProperty(e, kAccessible, "Description", [this, e](DBusMessage* r) { data_[e].description = readString(r, true); });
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
void AtspiBatchTreeReader::readActions(DesktopElementRef e) {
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

std::optional<QString> AtspiBatchTreeReader::role(DesktopElementRef element) {
  auto it = data_.find(element);
  if (it == data_.end() || !it->second.roleRead) {
    missed_ = true;
    return std::nullopt;
  }
  return it->second.axRole;
}

DesktopUINode AtspiBatchTreeReader::readNode(DesktopElementRef element, const QString& axRole) {
  DesktopUINode node;
  node.role = axRole;
  auto it = data_.find(element);
  if (it == data_.end() || !it->second.roleRead) return node;
  const Data& d = it->second;
  if (trial_) visited_.push_back(element);
  // After a read ran out of time, the walk ends at the first element still missing an answer.
  if (incomplete_ && d.inFlight > 0) missed_ = true;
  gchar* roleName = atspi_role_get_name(static_cast<AtspiRole>(d.atspiRole));
  node.roleDescription = QString::fromUtf8(roleName);
  g_free(roleName);
  if (!d.name.trimmed().isEmpty()) node.title = d.name;
  if (!d.description.trimmed().isEmpty()) node.hint = d.description;
  if (d.statesRead) {
    node.isEnabled = hasState(d, ATSPI_STATE_ENABLED) || hasState(d, ATSPI_STATE_SENSITIVE);
    node.isFocused = axRole == QLatin1String("AXWindow") ? hasState(d, ATSPI_STATE_ACTIVE) : hasState(d, ATSPI_STATE_FOCUSED);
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

int AtspiBatchTreeReader::childCount(DesktopElementRef element) {
  auto it = data_.find(element);
  return it == data_.end() ? 0 : std::max(0, it->second.childCount);
}

std::vector<DesktopElementRef> AtspiBatchTreeReader::children(DesktopElementRef element, int limit) {
  auto it = data_.find(element);
  if (it == data_.end()) return {};
  const auto& all = it->second.children;
  const std::size_t n = limit < 0 ? all.size() : std::min<std::size_t>(all.size(), static_cast<std::size_t>(limit));
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool AtspiBatchTreeReader::hasKeyboardFocus(DesktopElementRef element) {
  auto it = data_.find(element);
  if (it == data_.end() || !it->second.roleRead) return false;
  const auto& d = it->second;
  if (atspi_table::isWindowRole(d.atspiRole) || d.atspiRole == ATSPI_ROLE_APPLICATION) return false;
  const bool focused = hasState(d, ATSPI_STATE_FOCUSED);
  // A focus beyond the listing whose own reads ran out of time gives no line.
  if (focused && !trial_ && incomplete_ && !d.detailed) missed_ = true;
  return focused;
}

std::optional<DesktopElementRef> AtspiBatchTreeReader::findFocusedElement(DesktopElementRef root) {
  if (trial_) return std::nullopt;
  return hooks_.searchFocused ? hooks_.searchFocused(root) : std::nullopt;
}

}  // namespace kestrin
