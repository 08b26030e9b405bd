#pragma once
// The settings window's content: one column 380 pixels wide with the header (face, name,
// version), the "General", "Workspace", "Memory" and "Voice" sections and a footer with "Quit".
// The two switches write their settings at once; the workspace folder, the microphone, the login
// item and the memory folder change only through their own stores and services. The panel owns
// the update checker, the login-item controller and the history window's controller for its life.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/update/UpdateChecker.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "support/ClockHandle.h"

class QLabel;
class QMenu;

namespace kestrin {

class AudioInputDeviceStore;
class DefaultsStore;
class DesktopOpening;
class HistoryWindowController;
class KestrinAnalyticsCapturing;
class KestrinFaceView;
class KestrinSettingsModel;
class LatestReleaseFetching;
class LoginItemService;
class LoginItemSettingsController;
class ElidedTextLabel;
class PanelButton;
class PanelSwitch;
class PermissionRowsView;
class WindowPositionManager;

// Everything the panel works through; all of it must outlive the panel.
struct CompanionPanelServices {
  KestrinSettingsModel* companion = nullptr;
  WindowPositionManager* permissions = nullptr;
  DefaultsStore* defaults = nullptr;
  WorkspaceSettingsStore* workspace = nullptr;
  AudioInputDeviceStore* audioInputs = nullptr;
  LoginItemService* loginItem = nullptr;
  DesktopOpening* desktop = nullptr;
  // The update check's source of the latest release (shared with the checker's running checks).
  std::shared_ptr<LatestReleaseFetching> releaseFetcher;
  KestrinAnalyticsCapturing* analytics = nullptr;  // may be null
  // The face's clock.
  ClockHandle clock;
  // Builds the history window's content on the first "View".
  std::function<QWidget*()> makeHistoryContent;
  // The running version ("1.3.2"); empty: the application's version, or "0".
  QString currentVersion;
  // "Quit". None: the application quits.
  std::function<void()> quit;
};

class CompanionPanelView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 380;

  explicit CompanionPanelView(CompanionPanelServices services, QWidget* parent = nullptr);
  ~CompanionPanelView() override;

  // "v" and the running version.
  QString appVersion() const;

  struct WorkspaceStatusPresentation {
    QString text;
    QColor color;
    bool canOpen = false;
  };
  static WorkspaceStatusPresentation workspaceStatusPresentation(const WorkspaceSelectionStatus& status);
  static QString updateCheckStatusText(const UpdateChecker::State& state, const QString& appVersion);
  // "System Default" unless the stored id names a listed device.
  QString selectedInputDeviceName() const;

  // The parts tests and screenshots look at.
  UpdateChecker& updateChecker() { return *updateChecker_; }
  LoginItemSettingsController& loginItemController() { return *loginItem_; }
  HistoryWindowController& historyWindowController() { return *history_; }
  PanelSwitch* readBackSwitch() const { return readBackSwitch_; }
  PanelSwitch* historySwitch() const { return historySwitch_; }
  PanelSwitch* loginItemSwitch() const { return loginSwitch_; }
  QLabel* loginItemSubtitle() const { return loginSubtitle_; }
  PanelButton* viewHistoryButton() const { return viewButton_; }
  PanelButton* updateButton() const { return updateButton_; }
  QLabel* updateSubtitle() const { return updateSubtitle_; }
  ElidedTextLabel* workspaceStatusLabel() const { return workspaceStatus_; }
  PanelButton* chooseWorkspaceButton() const { return chooseButton_; }
  PanelButton* openWorkspaceButton() const { return openButton_; }
  PanelButton* openMemoryButton() const { return openMemoryButton_; }
  PanelButton* clearMemoryButton() const { return clearMemoryButton_; }
  QWidget* microphoneMenuButton() const { return microphoneButton_; }
  QMenu* microphoneMenu() const { return microphoneMenu_; }
  ElidedTextLabel* microphoneNameLabel() const { return microphoneName_; }
  QWidget* quitButton() const { return quitButton_; }
  PermissionRowsView* permissionRows() const { return permissionRows_; }
  // The open "Choose Workspace" dialog, while one is open.
  QWidget* workspaceDialog() const { return workspaceDialog_; }

  // The actions of the buttons (run after the click has been handled).
  void chooseWorkspace();
  void openWorkspaceInFinder();
  // Reads the device list and rebuilds the microphone menu, then opens it.
  void openMicrophoneMenu();
  void rebuildMicrophoneMenu();
  // Reads the login item and the device list again; done whenever the panel is shown.
  void refreshOnShow();
  // Works the workspace status out again from the file system.
  void refreshWorkspaceStatus();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeGeneralSection();
  QWidget* makeWorkspaceSection();
  QWidget* makeMemorySection();
  QWidget* makeVoiceSection();
  QWidget* makeFooter();
  void readLoginItem();
  void readUpdateState();
  void readMicrophone();

  CompanionPanelServices s_;
  std::unique_ptr<UpdateChecker> updateChecker_;
  std::unique_ptr<LoginItemSettingsController> loginItem_;
  std::unique_ptr<HistoryWindowController> history_;

  KestrinFaceView* face_ = nullptr;
  PanelSwitch* loginSwitch_ = nullptr;
  QLabel* loginSubtitle_ = nullptr;
  PanelSwitch* readBackSwitch_ = nullptr;
  PanelSwitch* historySwitch_ = nullptr;
  PanelButton* viewButton_ = nullptr;
  QLabel* updateSubtitle_ = nullptr;
  PanelButton* updateButton_ = nullptr;
  ElidedTextLabel* workspaceStatus_ = nullptr;
  PanelButton* chooseButton_ = nullptr;
  PanelButton* openButton_ = nullptr;
  PanelButton* openMemoryButton_ = nullptr;
  PanelButton* clearMemoryButton_ = nullptr;
  QWidget* microphoneButton_ = nullptr;
  ElidedTextLabel* microphoneName_ = nullptr;
  QMenu* microphoneMenu_ = nullptr;
  PermissionRowsView* permissionRows_ = nullptr;
  QWidget* quitButton_ = nullptr;
  QPointer<QWidget> workspaceDialog_;
};

}  // namespace kestrin
