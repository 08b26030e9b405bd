/*
 * Runs the three-step welcome flow: the welcome page, the permissions page and the workspace page.
 * All three pages are built once in the constructor and placed in one column, and showStep makes
 * only the page for step_ visible. Each press of the continue button reaches advance through the
 * event loop. On the last page, advance marks onboarding completed in the defaults, records the
 * analytics event and calls onFinished instead of moving on. The button's title follows the step
 * and the companion's permissions. The folder box follows the workspace store's change signal.
 */
#include "ui/windows/OnboardingView.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/coordinator/CompanionManager.h"
#include "core/analytics/KestrinAnalyticsCapturing.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "platform/system/DefaultsStore.h"
#include "support/Clock.h"
#include "ui/face/KestrinFaceView.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"
#include "ui/windows/KestrinOnboarding.h"
#include "ui/windows/WindowContentStyle.h"
#include "voice/shortcut/ZindoPushToTalkShortcut.h"

namespace kestrin {

namespace {

// Creates a plain-text label in the interface font, with word wrap only when asked.
QLabel* textLabel(const QString& text, double size, KestrinFontWeight weight, const QColor& color,
                  bool wraps = false) {
  auto* label = new QLabel();
  setPlainLabelText(label, text);
  label->setFont(kestrinFont(size, weight));
  setLabelColor(label, color);
  label->setWordWrap(wraps);
  return label;
}

// The rounded box of a permission row (paintRowBox), around the chosen folder.
class RowBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { paintRowBox(this); }
};

// Text of at most two lines; a longer one loses its middle ("/home/…/project") so both ends show.
class MiddleElidedLabel final : public QLabel {
 public:
  // The Ignored horizontal policy keeps a long path from widening the layout; the label takes the
  // width it is given, and refit shortens the text to that width.
  MiddleElidedLabel() {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    full_ = text;
    refit();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Refits only when the width changes, because height changes do not affect how much text fits.
    if (event->size().width() != event->oldSize().width()) refit();
  }

 private:
  bool fits(const QString& text, int width) const {
    const QFontMetrics metrics(font());
    // A very tall rectangle lets the text wrap freely, so the height of the bounds shows how many
    // lines it needs. TextWrapAnywhere allows breaks inside words, matching the inserted break
    // points.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWrapAnywhere, text);
    return bounds.height() <= 2 * metrics.lineSpacing();
  }
  void refit() {
    // The floor of 40 gives a usable width before the label has been laid out.
    const int width = std::max(contentsRect().width(), 40);
    QString shown = full_;
    if (!fits(full_, width)) {
      // The most characters whose two halves around the ellipsis still fit in two lines.
      qsizetype low = 0, high = full_.size();
      while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        // An odd count gives the head the extra character: mid 7 keeps 4 characters in front of
        // the ellipsis and 3 after it.
        const QString candidate = full_.left(mid - mid / 2) + QChar(0x2026) + full_.right(mid / 2);
        if (fits(candidate, width)) {
          low = mid;
        } else {
          high = mid - 1;
        }
      }
      shown = full_.left(low - low / 2) + QChar(0x2026) + full_.right(low / 2);
    }
    // Zero-width spaces let a path without spaces wrap anywhere.
    QString breakable;
    // Each character is followed by a zero-width space, so "ab" becomes four characters. fullText
    // still returns the path without them.
    breakable.reserve(shown.size() * 2);
    for (QChar c : shown) {
      breakable.append(c);
      breakable.append(QChar(0x200B));
    }
    setPlainLabelText(this, breakable);
    // Clears any tooltip on the label.
    setToolTip(QString());
  }

  QString full_;
};

// Gives a push button the accent fill, text in the on-accent colour, rounded corners, and an
// accent darkened by a factor of 120 while pressed.
void stylePromininent(QPushButton* button) {
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px;"
                                       " padding: 5px 12px; }"
                                       "QPushButton:pressed { background-color: %3; }")
                            .arg(DS::Colors::accent().name(), DS::Colors::textOnAccent().name(),
                                 DS::Colors::accent().darker(120).name()));
}

}  // namespace

OnboardingView::OnboardingView(CompanionManager& companionManager, WorkspaceSettingsStore& workspaceStore,
                               DefaultsStore& defaults, std::function<void()> onFinished, Options options,
                               QWidget* parent)
    : QWidget(parent),
      companionManager_(companionManager),
      workspaceStore_(workspaceStore),
      defaults_(defaults),
      onFinished_(std::move(onFinished)),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("onboarding"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, DS::SystemColors::windowBackground());
  setPalette(palette);
  // The width is fixed; the height comes from sizeHint for the current page.
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);
  // The page index equals the step number, and showStep relies on that.
  pages_[0] = welcomePage();
  pages_[1] = permissionsPage();
  pages_[2] = workspacePage();
  for (QWidget* page : pages_) column->addWidget(page);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  continueButton_ = new QPushButton();
  continueButton_->setObjectName(QStringLiteral("continue"));
  continueButton_->setFont(kestrinFont(13, KestrinFontWeight::semibold));
  stylePromininent(continueButton_);
  buttons->addWidget(continueButton_);
  column->addLayout(buttons);

  // Deferred, so advance runs after the click handler has returned.
  connect(continueButton_, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { advance(); }); });
  // A permission change retitles the continue button on any step, though only the permissions
  // step's title depends on it.
  connect(&companionManager_, &CompanionManager::permissionsChanged, this, [this] { refreshContinueButton(); });
  connect(&workspaceStore_, &WorkspaceSettingsStore::selectedWorkspacePathChanged, this,
          [this] { refreshWorkspaceStatus(); });
  // Fills the folder box before the first store signal arrives.
  refreshWorkspaceStatus();
  showStep();
}

QSize OnboardingView::sizeHint() const {
  // The height of the current page laid out at the fixed width.
  return QSize(kWidth, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                     : layout()->totalSizeHint().height());
}

QLabel* OnboardingView::workspaceStatusLabel() const { return workspaceStatus_; }

QWidget* OnboardingView::welcomePage() {
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(18);

  face_ = new KestrinFaceView(Clock::system(), page);
  face_->setExpression(KestrinFaceExpression::neutral);
  face_->setAudioLevel(0);
  face_->setFaceScale(1.6);
  // Fixed at its own hint after scaling, so the layout neither stretches nor squeezes the face.
  face_->setFixedSize(face_->sizeHint());
  column->addWidget(face_, 0, Qt::AlignHCenter);

  auto* title = textLabel(QStringLiteral("Welcome to Kestrin"), 18, KestrinFontWeight::semibold,
                          DS::SystemColors::labelPrimary());
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);

  auto* about = textLabel(QStringLiteral("Kestrin is a hold-to-talk voice control for your desktop. Hold the shortcut, say "
                                         "what you want, and Kestrin drives your desktop through Codex to get it done."),
                          13, KestrinFontWeight::regular, DS::SystemColors::labelSecondary(), true);
  about->setAlignment(Qt::AlignHCenter);
  column->addWidget(about);
  column->addWidget(hotkeyReminder(), 0, Qt::AlignHCenter);
  return page;
}

QWidget* OnboardingView::hotkeyReminder() {
  auto* reminder = new QWidget();
  reminder->setObjectName(QStringLiteral("hotkeyReminder"));
  auto* row = new QHBoxLayout(reminder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  row->addWidget(textLabel(QStringLiteral("Hold"), 13, KestrinFontWeight::medium, DS::SystemColors::labelPrimary()),
                 0, Qt::AlignVCenter);
  using Shortcut = ZindoPushToTalkShortcut;
  // One key-cap label is made per label of the control-option shortcut, in order.
  for (std::string_view label : Shortcut::keyCapsuleLabels(Shortcut::ShortcutOption::controlOption)) {
    auto* cap = textLabel(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())), 11,
                          KestrinFontWeight::semibold, DS::SystemColors::labelPrimary());
    cap->setObjectName(QStringLiteral("keyCap"));
    cap->setStyleSheet(QStringLiteral("QLabel#keyCap { background-color: rgba(255, 255, 255, 36); border-radius: 5px;"
                                      " padding: 3px 7px; }"));
    row->addWidget(cap, 0, Qt::AlignVCenter);
  }
  row->addWidget(
      textLabel(QStringLiteral("and speak"), 13, KestrinFontWeight::medium, DS::SystemColors::labelPrimary()), 0,
      Qt::AlignVCenter);
  return reminder;
}

QWidget* OnboardingView::permissionsPage() {
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(textLabel(QStringLiteral("Kestrin needs a few permissions"), 16, KestrinFontWeight::semibold,
                              DS::SystemColors::labelPrimary()));
  auto* reasons = new QVBoxLayout();
  reasons->setSpacing(6);
  reasons->addWidget(permissionRationale(QStringLiteral("Microphone"), QStringLiteral("so Kestrin can hear you.")));
  reasons->addWidget(permissionRationale(QStringLiteral("Accessibility"),
                                         QStringLiteral("so Kestrin can read and press UI on your behalf.")));
  reasons->addWidget(permissionRationale(QStringLiteral("Screen Recording"),
                                         QStringLiteral("as a screenshot fallback when Kestrin needs to see the screen.")));
  reasons->addWidget(permissionRationale(QStringLiteral("Screen Content"),
                                         QStringLiteral("so Kestrin can answer questions about what's on screen.")));
  column->addLayout(reasons);
  // The permission rows are optional. Without a factory, or when it returns null, the page holds
  // only the explanations.
  if (options_.makePermissionRows) {
    if (QWidget* rows = options_.makePermissionRows(page)) column->addWidget(rows);
  }
  return page;
}

QWidget* OnboardingView::permissionRationale(const QString& title, const QString& reason) {
  auto* line = new QWidget();
  line->setObjectName(QStringLiteral("permissionReason"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(textLabel(title, 12, KestrinFontWeight::semibold, DS::SystemColors::labelPrimary()), 0,
                 Qt::AlignTop | Qt::AlignLeft);
  auto* why = textLabel(reason, 12, KestrinFontWeight::regular, DS::SystemColors::labelSecondary(), true);
  // The reason wraps and takes the remaining width, while the title keeps its natural width.
  row->addWidget(why, 1, Qt::AlignTop);
  return line;
}

QWidget* OnboardingView::workspacePage() {
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(textLabel(QStringLiteral("Choose a workspace"), 16, KestrinFontWeight::semibold,
                              DS::SystemColors::labelPrimary()));
  column->addWidget(textLabel(QStringLiteral("Kestrin runs Codex commands inside a folder you choose. Pick the project "
                                             "you want to talk to first."),
                              12, KestrinFontWeight::regular, DS::SystemColors::labelSecondary(), true));

  auto* box = new RowBox();
  box->setObjectName(QStringLiteral("folderBox"));
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(8, 8, 8, 8);
  boxRow->setSpacing(8);
  auto* icon = new QLabel();
  icon->setFixedWidth(18);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(kestrinIconPixmap(QStringLiteral("folder"), DS::SystemColors::labelSecondary(), 13, devicePixelRatioF()));
  boxRow->addWidget(icon, 0, Qt::AlignVCenter);
  auto* status = new MiddleElidedLabel();
  status->setObjectName(QStringLiteral("workspaceStatus"));
  status->setFont(kestrinFont(12, KestrinFontWeight::medium));
  // Kept as a QLabel pointer; refreshWorkspaceStatus casts it back to set the full text.
  workspaceStatus_ = status;
  boxRow->addWidget(status, 1, Qt::AlignVCenter);
  column->addWidget(box);

  chooseFolderButton_ = new QPushButton(QStringLiteral("Choose Folder"));
  chooseFolderButton_->setObjectName(QStringLiteral("chooseFolder"));
  chooseFolderButton_->setFont(kestrinFont(13, KestrinFontWeight::regular));
  chooseFolderButton_->setIcon(kestrinIcon(QStringLiteral("folder.badge.plus"), DS::Colors::textOnAccent()));
  stylePromininent(chooseFolderButton_);
  column->addWidget(chooseFolderButton_, 0, Qt::AlignLeft);
  connect(chooseFolderButton_, &QPushButton::clicked, this,
          [this] { QTimer::singleShot(0, this, [this] { chooseWorkspace(); }); });

  column->addWidget(textLabel(QStringLiteral("You can change permissions and the workspace later from the gear icon on "
                                             "the floating toolbar."),
                              11, KestrinFontWeight::regular, DS::SystemColors::labelSecondary(), true));
  return page;
}

QString OnboardingView::continueButtonTitle() const {
  if (step_ == 0) return QStringLiteral("Continue");
  if (step_ == 1) {
    // Missing permissions do not block the step; only the wording changes.
    return companionManager_.allPermissionsGranted() ? QStringLiteral("Continue") : QStringLiteral("Continue anyway");
  }
  // Step 2, the last page.
  return QStringLiteral("Start Using Kestrin");
}

QString OnboardingView::workspaceStatusText() const {
  const WorkspaceSelectionStatus status = workspaceStore_.selectedWorkspaceStatus();
  switch (status.kind) {
    case WorkspaceSelectionStatus::Kind::selected: return status.path;
    case WorkspaceSelectionStatus::Kind::missing: return QStringLiteral("Missing folder: ") + status.path;
    // notSelected leaves the switch and falls through to the shared text below.
    case WorkspaceSelectionStatus::Kind::notSelected: break;
  }
  return QStringLiteral("No workspace selected");
}

QColor OnboardingView::workspaceStatusColor() const {
  switch (workspaceStore_.selectedWorkspaceStatus().kind) {
    case WorkspaceSelectionStatus::Kind::selected: return DS::Colors::textSecondary();
    case WorkspaceSelectionStatus::Kind::missing: return DS::Colors::warningText();
    case WorkspaceSelectionStatus::Kind::notSelected: break;
  }
  return DS::Colors::textTertiary();
}

void OnboardingView::advance() {
  // Step 2 is the last page. Steps 0 and 1 only move forward.
  if (step_ > 1) {
    KestrinOnboarding::markCompleted(defaults_);
    // Analytics is optional, and without it nothing is recorded.
    if (options_.analytics) options_.analytics->capture(KestrinAnalyticsEvent::Plain::onboardingCompleted);
    if (onFinished_) onFinished_();
    return;
  }
  ++step_;
  showStep();
}

void OnboardingView::chooseWorkspace() {
  QFileDialog dialog(this, QStringLiteral("Choose Workspace"));
  dialog.setObjectName(QStringLiteral("chooseWorkspaceDialog"));
  dialog.setFileMode(QFileDialog::Directory);
  // Folders only, and no new folder from here; our own dialog, so it looks the same everywhere.
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
  if (dialog.exec() != QDialog::Accepted) return;  // the stored folder stays
  const QStringList chosen = dialog.selectedFiles();
  // An accepted dialog with no selected path stores nullopt, which clears the chosen workspace.
  workspaceStore_.setSelectedWorkspacePath(chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.first()));
}

void OnboardingView::showStep() {
  // std::min keeps the last page visible should step_ ever pass 2.
  for (int i = 0; i < 3; ++i) pages_[i]->setVisible(i == std::min(step_, 2));
  refreshContinueButton();
  // Tells the layout that sizeHint changed, so the window can take the new page's height.
  updateGeometry();
}

void OnboardingView::refreshContinueButton() { continueButton_->setText(continueButtonTitle()); }

void OnboardingView::refreshWorkspaceStatus() {
  // The cast holds because workspacePage always stores a MiddleElidedLabel in workspaceStatus_,
  // and the constructor builds that page before it calls this.
  static_cast<MiddleElidedLabel*>(workspaceStatus_)->setFullText(workspaceStatusText());
  setLabelColor(workspaceStatus_, workspaceStatusColor());
}

}  // namespace kestrin
