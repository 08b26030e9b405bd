#pragma once
// The application's own login item: whether Kestrin starts with the user's session, and the
// switch that changes it. The settings window holds this interface; XdgAutostartLoginItem keeps
// it as an XDG autostart entry, and tests stand in a fake.

#include <QString>
#include <optional>

namespace kestrin {

enum class LoginItemStatus {
  notRegistered = 0,
  enabled = 1,
  // Registered, but the session will not start it until the user allows it.
  requiresApproval = 2,
  // There is nothing that could be started (the program is gone).
  notFound = 3,
};

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  virtual LoginItemStatus status() const = 0;
  // Each returns why it failed, or nothing when it did what was asked.
  virtual std::optional<QString> registerItem() = 0;
  virtual std::optional<QString> unregisterItem() = 0;
};

}  // namespace kestrin
