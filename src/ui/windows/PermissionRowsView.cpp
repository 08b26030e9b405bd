/*
 * Builds the four permission rows and keeps them in step with the companion model's four
 * permission flags. The constructor builds each row into rows_ at its Row index, then reads the
 * model once and again on every permissionsChanged. A click on Grant goes through deferredAction
 * to grant(), which asks the position manager (or, for Screen Content, the model) and then has the
 * model refresh, so its signal redraws the rows. Any guidance text a request produces is shown in
 * a window-modal message box.
 */
#include "ui/windows/PermissionRowsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "ui/island/KestrinToolbarView.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/windows/KestrinPanelControls.h"
#include "ui/windows/KestrinSettingsModel.h"
#include "ui/windows/WindowPositionManager.h"

namespace kestrin {

PermissionRowsView::PermissionRowsView(KestrinSettingsModel& companion, WindowPositionManager& permissions,
                                       QWidget* parent)
    : QWidget(parent), companion_(companion), permissions_(permissions) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  buildRow(microphone, QStringLiteral("Microphone"), QStringLiteral("mic"));
  buildRow(accessibility, QStringLiteral("Accessibility"), QStringLiteral("hand.raised"));
  buildRow(screenRecording, QStringLiteral("Screen Recording"), QStringLiteral("rectangle.dashed.badge.record"));
  buildRow(screenContent, QStringLiteral("Screen Content"), QStringLiteral("eye"));
  // Rows are added by index, so the column reads in Row order whatever order they were built in.
  for (const auto& r : rows_) layout->addWidget(r.row);
  connect(&companion_, &KestrinSettingsModel::permissionsChanged, this, &PermissionRowsView::readCompanion);
  // The signal only covers later changes, so the first state is read here.
  readCompanion();
}

void PermissionRowsView::buildRow(Row r, const QString& title, const QString& iconName) {
  RowWidgets& w = rows_[r];
  w.row = new PanelRow(10, this);
  w.iconName = iconName;
  w.icon = makeRowIcon(iconName, DS::Colors::warning(), w.row);
  w.granted = makePanelLabel(QStringLiteral("Granted"), 11, 500, DS::Colors::success(), w.row);
  w.granted->setWordWrap(false);
  w.grant = new PermissionRowButton(QStringLiteral("Grant"), w.row);
  // The request runs through deferredAction, not inside the click handler; r is captured by value
  // so each button asks for its own row.
  connect(w.grant, &QAbstractButton::clicked, this, [this, r] { deferredAction(this, [this, r] { grant(r); }); });
  auto* l = w.row->rowLayout();
  l->addWidget(w.icon);
  l->addWidget(makePanelLabel(title, 12, 500, DS::SystemColors::labelPrimary(), w.row));
  l->addStretch(1);
  l->addWidget(w.granted);
  l->addWidget(w.grant);
}

bool PermissionRowsView::isRowShown(Row r) const { return !rows_[r].row->isHidden(); }

void PermissionRowsView::readCompanion() {
  // The order must match the Row enum: index i addresses rows_[i], and granted[screenRecording] is
  // read below.
  const std::array<bool, 4> granted{companion_.hasMicrophonePermission(), companion_.hasAccessibilityPermission(),
                                    companion_.hasScreenRecordingPermission(),
                                    companion_.hasScreenContentPermission()};
  for (int i = 0; i < 4; ++i) {
    RowWidgets& w = rows_[static_cast<std::size_t>(i)];
    w.granted->setVisible(granted[static_cast<std::size_t>(i)]);
    w.grant->setVisible(!granted[static_cast<std::size_t>(i)]);
    // A missing permission keeps the warning tint; a granted one turns secondary, e.g. Microphone
    // granted shows "Granted" with a secondary icon and hides its Grant button.
    setRowIconTint(w.icon, w.iconName,
                   granted[static_cast<std::size_t>(i)] ? DS::SystemColors::labelSecondary() : DS::Colors::warning());
  }
  // Screen Content is asked for only once the screen can be read at all.
  rows_[screenContent].row->setVisible(granted[screenRecording]);
}

void PermissionRowsView::grant(Row r) {
  // Lets the position manager put its explanation on screen through showGuidance.
  const auto guidance = [this](const QString& title, const QString& text) { showGuidance(title, text); };
  switch (r) {
    case microphone: permissions_.requestMicrophonePermission(companion_.hasMicrophonePermission(), guidance); break;
    case accessibility:
      permissions_.requestAccessibilityPermission(companion_.hasAccessibilityPermission(), guidance);
      break;
    case screenRecording:
      permissions_.requestScreenRecordingPermission(companion_.hasScreenRecordingPermission(), guidance);
      break;
    // Returns early: Screen Content goes to the model itself and skips the refresh below.
    case screenContent: companion_.requestScreenContentPermission(); return;
  }
  // Whatever the user does next shows at the next poll; read once now for what is already true.
  companion_.refreshPermissions();
}

void PermissionRowsView::showGuidance(const QString& title, const QString& text) {
  // Parented to this view's window and sheet-like (window-modal); WA_DeleteOnClose frees it when
  // dismissed, and open() does not block, so guidanceShown fires as soon as the box appears.
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, window());
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("permissionGuidance"));
  box->open();
  emit guidanceShown(title);
}

}  // namespace kestrin
