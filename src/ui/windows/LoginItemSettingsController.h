#pragma once
// The model behind "Launch at Login": reads the login item's status and turns it into the row's
// switch position and subtitle; flipping the switch registers or unregisters the item and reads
// the status again, so the switch always ends at the real state.

#include <QObject>
#include <QString>

#include "platform/system/LoginItemService.h"

namespace kestrin {

struct LoginItemRowPresentation {
  bool isOn = false;
  QString statusText;
  friend bool operator==(const LoginItemRowPresentation&, const LoginItemRowPresentation&) = default;
};

class LoginItemSettingsController final : public QObject {
  Q_OBJECT
 public:
  // Reads the status once. service must outlive the controller.
  explicit LoginItemSettingsController(LoginItemService& service, QObject* parent = nullptr);

  const LoginItemRowPresentation& presentation() const { return presentation_; }
  // Reads the status again; announces the presentation every time, changed or not.
  void refresh();
  // Registers or unregisters, then refreshes. A failure prints one line and nothing else.
  void setEnabled(bool enabled);

  static LoginItemRowPresentation rowPresentation(LoginItemStatus status);
  // The same for a raw status value; values outside the table are "Unavailable".
  static LoginItemRowPresentation rowPresentation(int rawStatus);

 signals:
  void presentationChanged();

 private:
  LoginItemService& service_;
  LoginItemRowPresentation presentation_;
};

}  // namespace kestrin
