/*
 * Builds the settings panel's widgets once, in the constructor, section by section, and keeps them
 * in step with the stores and controllers it is handed. Each make* method creates its section's
 * rows and wires their clicks; the switches write their settings inside the click, while the
 * buttons pass their work to deferredAction. Store and controller signals call the read* and
 * refresh methods, which rewrite labels, switches and button states from current values. The
 * constructor calls each of these once after wiring so the widgets start correct, and showing the
 * panel or activating its window refreshes the login item, the device list and the workspace
 * status again.
 */
#include "ui/windows/CompanionPanelView.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/update/LatestReleaseFetching.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/DesktopOpening.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/face/KestrinFaceView.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"
#include "ui/windows/HistoryWindowController.h"
#include "ui/windows/KestrinPanelControls.h"
#include "ui/windows/KestrinSettingsModel.h"
#include "ui/windows/LoginItemSettingsController.h"
#include "ui/windows/MicrophoneMenuButton.h"
#include "ui/windows/ElidedTextLabel.h"
#include "ui/windows/PermissionRowsView.h"
#include "ui/windows/QuitButton.h"
#include "ui/windows/VersionPill.h"
#include "voice/recorder/AudioInputDeviceStore.h"

namespace kestrin {

namespace {

const QColor& secondary() { return DS::SystemColors::labelSecondary(); }
const QColor& primary() { return DS::SystemColors::labelPrimary(); }

// Returns a bare container with a zero-margin vertical layout; the layout comes back through out
// so the caller can add rows to it.
QWidget* column(QWidget* parent, int spacing, QLayout** out = nullptr) {
  auto* w = new QWidget(parent);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  if (out) *out = l;
  return w;
}

// A row with an icon, a title over a subtitle, and a spacer before its controls.
PanelRow* titledRow(QWidget* parent, const QString& icon, const QString& title, const QString& subtitle,
                    QLabel** subtitleOut) {
  auto* row = new PanelRow(10, parent);
  auto* l = row->rowLayout();
  l->addWidget(makeRowIcon(icon, secondary(), row));
  auto* texts = new QWidget(row);
  auto* tl = new QVBoxLayout(texts);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(2);
  tl->addWidget(makePanelLabel(title, 12, 500, primary(), texts));
  QLabel* sub = makePanelLabel(subtitle, 10, 500, secondary(), texts);
  // Wrapping lets a long subtitle grow the row's height instead of pushing against the panel's
  // fixed width.
  sub->setWordWrap(true);
  tl->addWidget(sub);
  if (subtitleOut) *subtitleOut = sub;
  l->addWidget(texts, 1);
  return row;
}

}  // namespace

CompanionPanelView::CompanionPanelView(CompanionPanelServices services, QWidget* parent)
    : QWidget(parent), s_(std::move(services)) {
  if (s_.currentVersion.isEmpty()) s_.currentVersion = UpdateChecker::defaultCurrentVersion();
  // These three must exist before the sections are built: makeGeneralSection reads loginItem_'s
  // presentation for its initial subtitle, and the buttons' handlers reach updateChecker_ and
  // history_.
  updateChecker_ = std::make_unique<UpdateChecker>(s_.releaseFetcher, s_.analytics, s_.currentVersion);
  loginItem_ = std::make_unique<LoginItemSettingsController>(*s_.loginItem);
  history_ = std::make_unique<HistoryWindowController>(s_.makeHistoryContent);

  setFixedWidth(kWidth);
  // The background comes from paintEvent instead.
  setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* content = new QWidget(this);
  auto* cl = new QVBoxLayout(content);
  cl->setContentsMargins(12, 12, 12, 12);
  cl->setSpacing(12);
  cl->addWidget(makeHeader());
  cl->addWidget(makeGeneralSection());
  cl->addWidget(makeWorkspaceSection());
  cl->addWidget(makeMemorySection());
  cl->addWidget(makeVoiceSection());
  outer->addWidget(content);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette pal = divider->palette();
  // With auto-fill on, the palette's Window colour fills the one-pixel frame, drawing the divider
  // line.
  pal.setColor(QPalette::Window, DS::SystemColors::separator());
  divider->setPalette(pal);
  outer->addWidget(divider);

  auto* footer = makeFooter();
  outer->addWidget(footer);

  connect(updateChecker_.get(), &UpdateChecker::stateChanged, this, &CompanionPanelView::readUpdateState);
  connect(loginItem_.get(), &LoginItemSettingsController::presentationChanged, this,
          &CompanionPanelView::readLoginItem);
  connect(s_.workspace, &WorkspaceSettingsStore::selectedWorkspacePathChanged, this,
          &CompanionPanelView::refreshWorkspaceStatus);
  connect(s_.audioInputs, &AudioInputDeviceStore::selectedDeviceUIDChanged, this, &CompanionPanelView::readMicrophone);
  connect(s_.audioInputs, &AudioInputDeviceStore::availableDevicesChanged, this, &CompanionPanelView::readMicrophone);
  // These run after the sections exist, because they dereference the widgets the make* methods
  // stored, and after the connections, so a change arriving between the two is still caught.
  readLoginItem();
  readUpdateState();
  refreshWorkspaceStatus();
  readMicrophone();
}

CompanionPanelView::~CompanionPanelView() = default;

QString CompanionPanelView::appVersion() const { return QStringLiteral("v") + s_.currentVersion; }

QWidget* CompanionPanelView::makeHeader() {
  auto* header = new QWidget(this);
  auto* l = new QHBoxLayout(header);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(10);
  face_ = new KestrinFaceView(s_.clock, header);
  face_->setFaceScale(0.56);
  face_->setFixedSize(34, 20);
  l->addWidget(face_);
  l->addWidget(makePanelLabel(QStringLiteral("Kestrin"), 15, 600, primary(), header));
  l->addWidget(new VersionPill(appVersion(), header));
  l->addStretch(1);
  return header;
}

QWidget* CompanionPanelView::makeGeneralSection() {
  QLayout* l = nullptr;
  QWidget* rows = column(this, 5, &l);

  // Launch at Login: the switch acts at once and then shows what the system says.
  PanelRow* login = titledRow(rows, QStringLiteral("powerplug"), QStringLiteral("Launch at Login"),
                              loginItem_->presentation().statusText, &loginSubtitle_);
  loginSwitch_ = new PanelSwitch(login);
  login->rowLayout()->addWidget(loginSwitch_);
  // clicked fires only on user interaction, not on setChecked, so readLoginItem can set the switch
  // from the system's answer without sending the change back to the controller.
  connect(loginSwitch_, &QAbstractButton::clicked, this, [this](bool on) { loginItem_->setEnabled(on); });
  l->addWidget(login);

  PanelRow* readBack = titledRow(rows, QStringLiteral("speaker.wave.2"), QStringLiteral("Read responses aloud"),
                                 QStringLiteral("Speak Codex's full answer, not just the first sentence"), nullptr);
  readBackSwitch_ = new PanelSwitch(readBack);
  readBackSwitch_->setChecked(s_.defaults->read(SettingsKeys::readBackFullResponses));
  readBack->rowLayout()->addWidget(readBackSwitch_);
  // A switch writes its setting inside the click; its readers read it when they need it.
  connect(readBackSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
    s_.defaults->write(SettingsKeys::readBackFullResponses, on);
    s_.defaults->sync();
  });
  l->addWidget(readBack);

  PanelRow* history = titledRow(rows, QStringLiteral("clock"), QStringLiteral("Conversation history"),
                                QStringLiteral("Save transcripts and answers to a local file"), nullptr);
  viewButton_ = new PanelButton(QStringLiteral("View"), PanelButtonKind::small, {}, history);
  connect(viewButton_, &QAbstractButton::clicked, this,
          [this] { deferredAction(this, [this] { history_->show(); }); });
  historySwitch_ = new PanelSwitch(history);
  // The switch shows the stored setting at construction only; later writes elsewhere are not
  // watched here.
  historySwitch_->setChecked(s_.defaults->read(SettingsKeys::persistentHistoryEnabled));
  connect(historySwitch_, &QAbstractButton::clicked, this, [this](bool on) {
    s_.defaults->write(SettingsKeys::persistentHistoryEnabled, on);
    s_.defaults->sync();
  });
  history->rowLayout()->addWidget(viewButton_);
  history->rowLayout()->addWidget(historySwitch_);
  l->addWidget(history);

  PanelRow* update = titledRow(rows, QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Check for Updates"),
                               QString(), &updateSubtitle_);
  updateButton_ = new PanelButton(QStringLiteral("Check"), PanelButtonKind::small, {}, update);
  // The checker's state is read when the deferred action runs, not at the click. Example: with
  // UpdateAvailable, the release page opens and no new check starts; while Checking, nothing
  // happens; otherwise a check begins.
  connect(updateButton_, &QAbstractButton::clicked, this, [this] {
    deferredAction(this, [this] {
      if (const auto* available = std::get_if<UpdateChecker::UpdateAvailable>(&updateChecker_->state())) {
        // With no desktop service, the click has no effect.
        if (s_.desktop) s_.desktop->openURL(available->result.releaseURL);
        return;
      }
      if (std::holds_alternative<UpdateChecker::Checking>(updateChecker_->state())) return;
      updateChecker_->check();
    });
  });
  update->rowLayout()->addWidget(updateButton_);
  l->addWidget(update);

  return makePanelSection(QStringLiteral("General"), rows, this);
}

QWidget* CompanionPanelView::makeWorkspaceSection() {
  QLayout* l = nullptr;
  QWidget* body = column(this, 6, &l);

  auto* status = new PanelRow(8, body);
  status->rowLayout()->addWidget(makeRowIcon(QStringLiteral("folder"), secondary(), status));
  workspaceStatus_ = new ElidedTextLabel(2, status);
  workspaceStatus_->setFont(kestrinFont(12, KestrinFontWeight::medium));
  status->rowLayout()->addWidget(workspaceStatus_, 1);
  l->addWidget(status);

  auto* buttons = new QWidget(body);
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(8);
  chooseButton_ = new PanelButton(QStringLiteral("Choose"), PanelButtonKind::primary, QStringLiteral("folder.badge.plus"),
                                  buttons);
  openButton_ = new PanelButton(QStringLiteral("Open"), PanelButtonKind::secondary,
                                QStringLiteral("arrow.up.forward.app"), buttons);
  connect(chooseButton_, &QAbstractButton::clicked, this,
          [this] { deferredAction(this, [this] { chooseWorkspace(); }); });
  connect(openButton_, &QAbstractButton::clicked, this,
          [this] { deferredAction(this, [this] { openWorkspaceInFinder(); }); });
  bl->addWidget(chooseButton_, 1);
  bl->addWidget(openButton_, 1);
  l->addWidget(buttons);
  return makePanelSection(QStringLiteral("Workspace"), body, this);
}

QWidget* CompanionPanelView::makeMemorySection() {
  QLayout* l = nullptr;
  QWidget* body = column(this, 6, &l);
  QLabel* note = makePanelLabel(QStringLiteral("Kestrin remembers your preferences in local Markdown files."), 10, 500,
                                secondary(), body);
  note->setWordWrap(true);
  l->addWidget(note);
  auto* buttons = new QWidget(body);
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(8);
  openMemoryButton_ =
      new PanelButton(QStringLiteral("Open Memory Folder"), PanelButtonKind::primary, QStringLiteral("folder"), buttons);
  clearMemoryButton_ =
      new PanelButton(QStringLiteral("Clear Memory"), PanelButtonKind::secondary, QStringLiteral("trash"), buttons);
  connect(openMemoryButton_, &QAbstractButton::clicked, this,
          [this] { deferredAction(this, [this] { s_.companion->revealMemoryInFinder(); }); });
  // No confirmation: memory is only what the agent noted, and it is written again as it learns.
  connect(clearMemoryButton_, &QAbstractButton::clicked, this,
          [this] { deferredAction(this, [this] { s_.companion->clearMemory(); }); });
  bl->addWidget(openMemoryButton_, 1);
  bl->addWidget(clearMemoryButton_, 1);
  l->addWidget(buttons);
  return makePanelSection(QStringLiteral("Memory"), body, this);
}

QWidget* CompanionPanelView::makeVoiceSection() {
  QLayout* l = nullptr;
  QWidget* body = column(this, 5, &l);

  auto* device = new PanelRow(10, body);
  device->rowLayout()->addWidget(makeRowIcon(QStringLiteral("waveform"), secondary(), device));
  device->rowLayout()->addWidget(makePanelLabel(QStringLiteral("Input Device"), 12, 500, primary(), device));
  device->rowLayout()->addStretch(1);
  // The label is created without a parent and passed to the button, which places it.
  microphoneName_ = new ElidedTextLabel(1);
  microphoneButton_ = new MicrophoneMenuButton(microphoneName_, device);
  microphoneMenu_ = new QMenu(this);
  // The field is typed as QWidget*, so it is cast to reach the clicked signal; this relies on
  // MicrophoneMenuButton deriving from QAbstractButton.
  connect(static_cast<QAbstractButton*>(microphoneButton_), &QAbstractButton::clicked, this,
          &CompanionPanelView::openMicrophoneMenu);
  device->rowLayout()->addWidget(microphoneButton_);
  l->addWidget(device);

  // Both references require non-null companion and permissions services.
  permissionRows_ = new PermissionRowsView(*s_.companion, *s_.permissions, body);
  l->addWidget(permissionRows_);
  return makePanelSection(QStringLiteral("Voice"), body, this);
}

QWidget* CompanionPanelView::makeFooter() {
  auto* footer = new QWidget(this);
  auto* l = new QHBoxLayout(footer);
  l->setContentsMargins(12, 10, 12, 10);
  auto* quit = new QuitButton(footer);
  quitButton_ = quit;
  connect(quit, &QAbstractButton::clicked, this, [this] {
    deferredAction(this, [this] {
      if (s_.quit) s_.quit();
      else QApplication::quit();
    });
  });
  l->addWidget(quit);
  return footer;
}

// Only a selected folder can be opened. Example: a missing folder at /work yields "Missing folder:
// /work" in the warning colour with Open disabled; no selection gives the tertiary-coloured
// placeholder.
CompanionPanelView::WorkspaceStatusPresentation CompanionPanelView::workspaceStatusPresentation(
    const WorkspaceSelectionStatus& status) {
  switch (status.kind) {
    case WorkspaceSelectionStatus::Kind::selected: return {status.path, DS::Colors::textSecondary(), true};
    case WorkspaceSelectionStatus::Kind::missing:
      return {QStringLiteral("Missing folder: ") + status.path, DS::Colors::warningText(), false};
    case WorkspaceSelectionStatus::Kind::notSelected:
      return {QStringLiteral("No workspace selected"), DS::Colors::textTertiary(), false};
  }
  // Reached only for a kind outside the three cases: empty text, default colour, canOpen false.
  return {};
}

// The checks run in order and the last line covers any state not matched. Example: UpdateAvailable
// with latestVersion "1.4.0" gives "1.4.0 available"; an unmatched state with appVersion "v1.3.2"
// gives "You're on v1.3.2".
QString CompanionPanelView::updateCheckStatusText(const UpdateChecker::State& state, const QString& appVersion) {
  if (std::holds_alternative<UpdateChecker::UpToDate>(state)) return QStringLiteral("Up to date");
  if (const auto* a = std::get_if<UpdateChecker::UpdateAvailable>(&state)) {
    return a->result.latestVersion + QStringLiteral(" available");
  }
  if (const auto* f = std::get_if<UpdateChecker::Failed>(&state)) return f->message;
  if (std::holds_alternative<UpdateChecker::Checking>(state)) return QStringLiteral("Checking...");
  return QStringLiteral("You're on ") + appVersion;
}

QString CompanionPanelView::selectedInputDeviceName() const {
  const auto& uid = s_.audioInputs->selectedDeviceUID();
  // A stored id missing from the list (an unplugged device) also shows System Default; the stored
  // id itself is left as it is.
  if (!uid) return QStringLiteral("System Default");
  for (const auto& d : s_.audioInputs->availableDevices()) {
    if (d.id == *uid) return d.name;
  }
  return QStringLiteral("System Default");
}

void CompanionPanelView::readLoginItem() {
  const auto& p = loginItem_->presentation();
  loginSwitch_->setChecked(p.isOn);
  // The subtitle always shows the controller's status text, so a request the system refused is
  // visible even if the switch was flipped.
  setPlainLabelText(loginSubtitle_, p.statusText);
}

void CompanionPanelView::readUpdateState() {
  const auto& state = updateChecker_->state();
  setPlainLabelText(updateSubtitle_, updateCheckStatusText(state, appVersion()));
  const bool available = std::holds_alternative<UpdateChecker::UpdateAvailable>(state);
  updateButton_->setText(available ? QStringLiteral("Open Release Page") : QStringLiteral("Check"));
  // The button is enabled in every state except Checking, the one time a click would do nothing.
  updateButton_->setEnabled(available || !std::holds_alternative<UpdateChecker::Checking>(state));
}

void CompanionPanelView::refreshWorkspaceStatus() {
  const auto p = workspaceStatusPresentation(s_.workspace->selectedWorkspaceStatus());
  // The tooltip carries the full text, since the label may not show all of it.
  setPlainToolTip(workspaceStatus_, p.text);
  workspaceStatus_->setText(p.text);
  workspaceStatus_->setColor(p.color);
  openButton_->setEnabled(p.canOpen);
}

void CompanionPanelView::readMicrophone() {
  const QString name = selectedInputDeviceName();
  microphoneName_->setText(name);
  setPlainToolTip(microphoneButton_, name);
  // The name's length changes the button's size hint, so the layout is told to measure it again.
  microphoneButton_->updateGeometry();
}

void CompanionPanelView::rebuildMicrophoneMenu() {
  // Actions added with addAction belong to the menu, so clearing deletes them and their
  // connections, leaving no duplicates across rebuilds.
  microphoneMenu_->clear();
  QAction* systemDefault = microphoneMenu_->addAction(QStringLiteral("System Default"));
  connect(systemDefault, &QAction::triggered, this, [this] {
    // nullopt clears the stored choice, which selectedInputDeviceName then shows as System
    // Default.
    deferredAction(this, [this] { s_.audioInputs->setSelectedDeviceUID(std::nullopt); });
  });
  for (const auto& device : s_.audioInputs->availableDevices()) {
    // Device names come from the sound server: shown as text, never as a mnemonic or markup.
    QString title = device.name;
    // Example: "Mic & Line" becomes "Mic && Line", which the menu shows as "Mic & Line" without an
    // underlined L.
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = microphoneMenu_->addAction(title);
    action->setData(device.id);
    // The id is copied into its own QString so the lambda keeps it by value instead of reaching
    // into the device list, which a later refresh can replace.
    const QString id = device.id;
    connect(action, &QAction::triggered, this,
            [this, id] { deferredAction(this, [this, id] { s_.audioInputs->setSelectedDeviceUID(id); }); });
  }
}

void CompanionPanelView::openMicrophoneMenu() {
  // The list is read again as the menu opens, so a microphone plugged in a moment ago is there.
  s_.audioInputs->refreshDevices();
  rebuildMicrophoneMenu();
  // Opens below the button, its left edge aligned with the button's, in screen coordinates.
  microphoneMenu_->popup(microphoneButton_->mapToGlobal(QPoint(0, microphoneButton_->height())));
}

void CompanionPanelView::chooseWorkspace() {
  // At most one dialog at a time: the QPointer turns null once the dialog is deleted on close, and
  // until then a second click only raises it.
  if (workspaceDialog_) {
    workspaceDialog_->raise();
    return;
  }
  auto* dialog = new QFileDialog(window(), QStringLiteral("Choose Workspace"));
  dialog->setObjectName(QStringLiteral("chooseWorkspaceDialog"));
  dialog->setFileMode(QFileDialog::Directory);
  // Qt's own dialog: the same on every desktop, and it can be held to folders that exist.
  dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
  // Window-modal blocks input to the panel's window only, and open() below returns at once instead
  // of running a nested loop as exec() would.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
    const QStringList files = dialog->selectedFiles();
    // An accepted dialog with no selection clears the workspace rather than keeping the old one.
    if (files.isEmpty()) s_.workspace->setSelectedWorkspacePath(std::nullopt);
    else s_.workspace->setSelectedWorkspacePath(files.front());
  });
  workspaceDialog_ = dialog;
  dialog->open();
}

void CompanionPanelView::openWorkspaceInFinder() {
  const auto status = s_.workspace->selectedWorkspaceStatus();
  // The status is read again here because the folder may have disappeared since the Open button
  // was last enabled.
  if (status.kind != WorkspaceSelectionStatus::Kind::selected) return;
  if (s_.desktop) s_.desktop->openFolder(status.path);
}

void CompanionPanelView::refreshOnShow() {
  loginItem_->refresh();
  // The microphone label updates only through the store's signals connected in the constructor.
  s_.audioInputs->refreshDevices();
  refreshWorkspaceStatus();
}

void CompanionPanelView::showEvent(QShowEvent* event) {
  // The base handler runs first, then the refresh.
  QWidget::showEvent(event);
  refreshOnShow();
}

bool CompanionPanelView::event(QEvent* event) {
  // The folder may have gone while the window was in the background. (The window passes its
  // activation on to every widget in it.)
  if (event->type() == QEvent::WindowActivate) refreshWorkspaceStatus();
  // The event is always passed on, so activation handling continues as normal.
  return QWidget::event(event);
}

void CompanionPanelView::paintEvent(QPaintEvent*) {
  // Paints the whole panel, which auto-fill would otherwise leave to the palette.
  QPainter(this).fillRect(rect(), DS::SystemColors::windowBackground());
}

}  // namespace kestrin
