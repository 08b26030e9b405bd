#include "platform/accessibility/AtspiBatchTreeReader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <climits>

#include "agent_tools/desktop/DesktopSnapshotRules.h"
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

AtspiBatchTreeReader::AtspiBatchTreeReader(DBusConnection* connection, Hooks hooks,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::milliseconds stallLimit)
    : connection_(connection), hooks_(std::move(hooks)), deadline_(deadline), stallLimit_(stallLimit) {}

void AtspiBatchTreeReader::call(DesktopElementRef element, const char* interface, const char* method,
                                const ReplyHandler& onReply, const std::function<void(DBusMessageIter*)>& append) {
  const auto [bus, path] = hooks_.locate(element);
  DBusMessage* msg = dbus_message_new_method_call(bus.c_str(), path.c_str(), interface, method);
  if (!msg) return;
  if (append) {
    DBusMessageIter it;
    dbus_message_iter_init_append(msg, &it);
    append(&it);
  }
  dbus_uint32_t serial = 0;
  if (dbus_connection_send(connection_, msg, &serial)) pending_.emplace(serial, onReply);
  dbus_message_unref(msg);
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
      pending_.clear();
      return false;
    }
    const auto wait = std::min(deadline_ - now, stallLimit_ - (now - lastProgress));
    const int ms = std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    if (!dbus_connection_read_write(connection_, ms)) {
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

void AtspiBatchTreeReader::prefetch(DesktopElementRef root) {
  std::vector<DesktopElementRef> level{root};
  data_[root].parentRole = std::nullopt;
  for (int depth = 0; depth <= snapshot_rules::kMaxDepth && !level.empty(); ++depth) {
    // Round 1: what every element of this level is. It goes out together with the previous
    // level's round 3, which nothing here waits for.
    for (auto e : level) {
      call(e, kAccessible, "GetRole", [this, e](DBusMessage* r) {
        dbus_uint32_t role = 0;
        if (readBasic(r, DBUS_TYPE_UINT32, &role)) {
          data_[e].atspiRole = static_cast<int>(role);
          data_[e].roleRead = true;
        }
      });
      call(e, kAccessible, "GetState", [this, e](DBusMessage* r) {
        DBusMessageIter it, array;
        if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
        dbus_message_iter_recurse(&it, &array);
        quint64 bits = 0;
        for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++word) {
          dbus_uint32_t v = 0;
          dbus_message_iter_get_basic(&array, &v);
          bits |= static_cast<quint64>(v) << (32 * word);
          dbus_message_iter_next(&array);
        }
        // An element always has some state; an empty set means the read failed.
        if (bits) {
          data_[e].states = bits;
          data_[e].statesRead = true;
        }
      });
      call(e, kAccessible, "GetInterfaces", [this, e](DBusMessage* r) {
        DBusMessageIter it, array;
        if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
        auto& d = data_[e];
        d.interfacesRead = true;
        for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING;
             dbus_message_iter_next(&array)) {
          const char* name = nullptr;
          dbus_message_iter_get_basic(&array, &name);
          const QByteArray n(name);
          d.text = d.text || n == "org.a11y.atspi.Text";
          d.value = d.value || n == "org.a11y.atspi.Value";
          d.action = d.action || n == "org.a11y.atspi.Action";
          d.component = d.component || n == "org.a11y.atspi.Component";
        }
      });
      getProperty(e, kAccessible, "Name", [this, e](DBusMessage* r) { data_[e].name = readString(r, true); });
      getProperty(e, kAccessible, "Description", [this, e](DBusMessage* r) { data_[e].description = readString(r, true); });
      getProperty(e, kAccessible, "ChildCount", [this, e](DBusMessage* r) {
        dbus_int32_t n = 0;
        if (readVariant(r, DBUS_TYPE_INT32, &n)) data_[e].childCount = std::max(0, static_cast<int>(n));
      });
    }
    if (!pump()) {
      incomplete_ = true;
      return;
    }

    // Round 2: children and the attributes that depend on what the element is.
    std::vector<DesktopElementRef> next;
    std::vector<std::vector<DesktopElementRef>> childSlots(level.size());
    for (std::size_t i = 0; i < level.size(); ++i) {
      const auto e = level[i];
      auto& d = data_[e];
      if (!d.roleRead) continue;
      const bool multiLine = hasState(d, ATSPI_STATE_MULTI_LINE);
      d.axRole = atspi_table::axRole(d.atspiRole, d.parentRole, (d.atspiRole == ATSPI_ROLE_TEXT || d.atspiRole == ATSPI_ROLE_ENTRY) && multiLine);
      if (depth < snapshot_rules::kMaxDepth && d.childCount > 0) {
        d.childrenRead = true;
        if (snapshot_rules::isLargeCollectionRole(d.axRole) && d.childCount > snapshot_rules::kCollectionRows) {
          childSlots[i].resize(snapshot_rules::kCollectionRows, 0);
          for (int k = 0; k < snapshot_rules::kCollectionRows; ++k) {
            call(e, kAccessible, "GetChildAtIndex", [this, &childSlots, i, k](DBusMessage* r) {
              DBusMessageIter it;
              std::string bus, path;
              if (r && dbus_message_iter_init(r, &it) && readReference(&it, bus, path)) childSlots[i][k] = hooks_.intern(bus, path);
            }, [k](DBusMessageIter* it) {
              const dbus_int32_t index = k;
              dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &index);
            });
          }
        } else {
          call(e, kAccessible, "GetChildren", [this, &childSlots, i](DBusMessage* r) {
            DBusMessageIter it, array;
            if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
            for (dbus_message_iter_recurse(&it, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
                 dbus_message_iter_next(&array)) {
              std::string bus, path;
              if (readReference(&array, bus, path)) childSlots[i].push_back(hooks_.intern(bus, path));
            }
          });
        }
      }
      if (d.text && (hasState(d, ATSPI_STATE_EDITABLE) || d.name.trimmed().isEmpty())) {
        getProperty(e, "org.a11y.atspi.Text", "CharacterCount", [this, e](DBusMessage* r) {
          dbus_int32_t n = 0;
          if (readVariant(r, DBUS_TYPE_INT32, &n)) data_[e].characterCount = n;
        });
      } else if (d.value) {
        getProperty(e, "org.a11y.atspi.Value", "CurrentValue", [this, e](DBusMessage* r) {
          double v = 0;
          if (readVariant(r, DBUS_TYPE_DOUBLE, &v)) data_[e].valueText = QString::fromStdString(text::shortest(v));
        });
      }
      if (d.action) {
        getProperty(e, "org.a11y.atspi.Action", "NActions", [this, e](DBusMessage* r) {
          dbus_int32_t n = 0;
          if (readVariant(r, DBUS_TYPE_INT32, &n)) data_[e].actionCount = std::max(0, static_cast<int>(n));
        });
      }
      if (d.axRole == QLatin1String("AXWindow") && d.component) {
        call(e, "org.a11y.atspi.Component", "GetExtents", [this, e](DBusMessage* r) {
          DBusMessageIter it, s;
          if (!r || !dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return;
          dbus_message_iter_recurse(&it, &s);
          dbus_int32_t v[4] = {0, 0, 0, 0};
          for (int k = 0; k < 4 && dbus_message_iter_get_arg_type(&s) == DBUS_TYPE_INT32; ++k) {
            dbus_message_iter_get_basic(&s, &v[k]);
            dbus_message_iter_next(&s);
          }
          auto& dd = data_[e];
          dd.extentsRead = true;
          dd.x = v[0];
          dd.y = v[1];
          dd.width = v[2];
          dd.height = v[3];
        }, [](DBusMessageIter* it) {
          const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
          dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &screen);
        });
      }
    }
    if (!pump()) {
      incomplete_ = true;
      return;
    }

    // Round 3: the text itself and the action names (GTK localizes GetActions; names never are).
    // Its replies are awaited with the next level's round 1.
    for (std::size_t i = 0; i < level.size(); ++i) {
      const auto e = level[i];
      auto& d = data_[e];
      for (auto child : childSlots[i]) {
        if (child == 0) continue;
        d.children.push_back(child);
        data_[child].parentRole = d.atspiRole;
        next.push_back(child);
      }
      if (d.characterCount == 0) d.valueText = QString();
      if (d.characterCount > 0) {
        const dbus_int32_t end = std::min(d.characterCount, 4096);
        call(e, "org.a11y.atspi.Text", "GetText", [this, e](DBusMessage* r) { data_[e].valueText = readString(r, false); },
             [end](DBusMessageIter* it) {
               const dbus_int32_t start = 0;
               dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &start);
               dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &end);
             });
      }
      d.actionNames.assign(static_cast<std::size_t>(d.actionCount), QString());
      for (int k = 0; k < d.actionCount; ++k) {
        call(e, "org.a11y.atspi.Action", "GetName", [this, e, k](DBusMessage* r) {
          data_[e].actionNames[static_cast<std::size_t>(k)] = readString(r, false);
        }, [k](DBusMessageIter* it) {
          const dbus_int32_t index = k;
          dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &index);
        });
      }
    }
    level = std::move(next);
  }
  if (!pump()) incomplete_ = true;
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
  return hasState(d, ATSPI_STATE_FOCUSED);
}

std::optional<DesktopElementRef> AtspiBatchTreeReader::findFocusedElement(DesktopElementRef root) {
  return hooks_.searchFocused ? hooks_.searchFocused(root) : std::nullopt;
}

}  // namespace kestrin
