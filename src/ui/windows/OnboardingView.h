#pragma once
// The onboarding window's content: three pages (welcome with the face and the push-to-talk keys,
// the four permissions, the workspace folder) and one button at the bottom right that moves from
// page to page and, on the last, records that onboarding is done, reports it and closes the
// window. Nothing on the way is required: missing permissions give "Continue anyway", and the
// last page finishes without a folder. The width is fixed at 460; the height follows the page.

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrin {

class CompanionManager;
class DefaultsStore;
class KestrinAnalyticsCapturing;
class KestrinFaceView;
class WorkspaceSettingsStore;

struct OnboardingViewOptions {
  KestrinAnalyticsCapturing* analytics = nullptr;  // none: the event is dropped
  // Builds the permission rows shown under the reasons (the list the settings window shows too).
  // None: the page shows the reasons only.
  std::function<QWidget*(QWidget* parent)> makePermissionRows;
};

class OnboardingView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 460;
  using Options = OnboardingViewOptions;

  // `onFinished` runs once onboarding has been recorded (the window controller closes its window).
  // Everything given must outlive the view.
  OnboardingView(CompanionManager& companionManager, WorkspaceSettingsStore& workspaceStore, DefaultsStore& defaults,
                 std::function<void()> onFinished, Options options = {}, QWidget* parent = nullptr);

  // 0 welcome, 1 permissions, 2 workspace; it never goes back.
  int step() const { return step_; }
  QString continueButtonTitle() const;
  QString workspaceStatusText() const;
  QColor workspaceStatusColor() const;

  QPushButton* continueButton() const { return continueButton_; }
  QPushButton* chooseFolderButton() const { return chooseFolderButton_; }
  QLabel* workspaceStatusLabel() const;
  QWidget* page(int step) const { return pages_[std::min(step, 2)]; }
  KestrinFaceView* face() const { return face_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  QWidget* welcomePage();
  QWidget* hotkeyReminder();
  QWidget* permissionsPage();
  QWidget* permissionRationale(const QString& title, const QString& reason);
  QWidget* workspacePage();
  void advance();
  void chooseWorkspace();
  void showStep();
  void refreshContinueButton();
  void refreshWorkspaceStatus();

  CompanionManager& companionManager_;
  WorkspaceSettingsStore& workspaceStore_;
  DefaultsStore& defaults_;
  std::function<void()> onFinished_;
  Options options_;
  int step_ = 0;
  QWidget* pages_[3] = {};
  KestrinFaceView* face_ = nullptr;
  QLabel* workspaceStatus_ = nullptr;
  QPushButton* continueButton_ = nullptr;
  QPushButton* chooseFolderButton_ = nullptr;
};

}  // namespace kestrin
