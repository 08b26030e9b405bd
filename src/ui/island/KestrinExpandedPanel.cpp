/*
 * Builds the expanded panel: a header row with the face, a status line and three buttons; the
 * conversation area, which takes the remaining height; an approval block that exists only while an
 * approval is pending; and the composer at the bottom. Button clicks reach the companion or the
 * given actions through deferredAction, after the click has been handled. updateStatus and
 * updateApproval follow the companion's signals and also run once at construction.
 * MiddleElidedLabel draws the status as plain text, shortened in the middle.
 */
#include "ui/island/KestrinExpandedPanel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/KestrinCompanionModel.h"
#include "ui/island/KestrinComposer.h"
#include "ui/island/KestrinConversationArea.h"
#include "ui/island/KestrinGrowingTextEdit.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"
#include "ui/style/KestrinWrappedLabel.h"
#include "ui/face/KestrinFaceCompanionModel.h"
#include "ui/face/KestrinFaceView.h"

namespace kestrin {

namespace {

// The face follows the same companion the panel reads.
class PanelFaceModel final : public KestrinFaceCompanionModel {
 public:
  // Passes the two companion signals on as its own and reads both values from the companion, so
  // the face needs no link to the full companion.
  PanelFaceModel(KestrinCompanionModel& companion, QObject* parent)
      : KestrinFaceCompanionModel(parent), companion_(companion) {
    connect(&companion_, &KestrinCompanionModel::runStatusChanged, this, [this] { emit runStatusChanged(); });
    connect(&companion_, &KestrinCompanionModel::currentAudioPowerLevelChanged, this,
            [this] { emit currentAudioPowerLevelChanged(); });
  }
  KestrinRunStatus runStatus() const override { return companion_.runStatus(); }
  double currentAudioPowerLevel() const override { return companion_.currentAudioPowerLevel(); }

 private:
  KestrinCompanionModel& companion_;
};

// The rounded orange box the approval sits in.
class ApprovalBlock final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = DS::SystemColors::orange();
    fill.setAlphaF(0.12f);
    QColor stroke = DS::SystemColors::orange();
    stroke.setAlphaF(0.24f);
    // The rectangle is inset by half the 0.7px pen width, so the stroke is not clipped at the
    // widget's edges.
    const QRectF r = QRectF(rect()).adjusted(0.35, 0.35, -0.35, -0.35);
    p.setBrush(fill);
    p.setPen(QPen(stroke, 0.7, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawRoundedRect(r, 12, 12);
  }
};

QString colorName(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// A 26×26 borderless button whose 13px radius turns the hover background into a circle. The tip is
// both its tooltip and its accessible name, and NoFocus leaves keyboard focus where it was when it
// is clicked.
QToolButton* symbolButton(const QString& symbol, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(kestrinIcon(symbol, DS::Colors::textSecondary()));
  button->setIconSize(QSize(14, 14));
  button->setFixedSize(26, 26);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;border-radius:13px;}"
                                       "QToolButton:hover{background:%1;}")
                            .arg(colorName(DS::Colors::islandRaised())));
  return button;
}

}  // namespace

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QWidget(parent) {
  // Fixed height: one line of the font.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  // sizeHint depends on the text, so the layout is asked to measure again.
  updateGeometry();
  update();
}

QString MiddleElidedLabel::shownText() const {
  // Keeps the start and end of the text and puts "…" in the middle to fit the current width; a
  // text that fits comes back whole.
  return QFontMetricsF(font()).elidedText(text_, Qt::ElideMiddle, width());
}

QSize MiddleElidedLabel::sizeHint() const {
  const QFontMetricsF m(font());
  // The full text's advance and line height, rounded up to whole pixels.
  return QSize(qCeil(m.horizontalAdvance(text_)), qCeil(m.height()));
}

// A minimum width of 0 lets the layout squeeze the label, which then elides instead of widening
// the header.
QSize MiddleElidedLabel::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  // drawText with a plain string never reads markup.
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

KestrinExpandedPanel::KestrinExpandedPanel(KestrinCompanionModel& companion, ClockHandle clock,
                                           KestrinToolbarActions actions, KestrinToolbarView& view,
                                           KestrinAnimationDriver& animations, QWidget* parent)
    : QWidget(parent), companion_(companion), actions_(std::move(actions)) {
  // The area outside the painted path, at the rounded bottom corners, stays transparent.
  setAttribute(Qt::WA_TranslucentBackground);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout_->setSpacing(kSpacing);

  // Header: face, status, spacer, new chat, settings, collapse.
  auto* header = new QHBoxLayout();
  header->setSpacing(9);
  // faceModel_ and face_ are both children of the panel.
  faceModel_ = new PanelFaceModel(companion_, this);
  face_ = new KestrinFaceView(clock, this);
  face_->setFaceScale(0.92);
  face_->setFixedSize(50, 26);
  face_->followCompanion(faceModel_);
  header->addWidget(face_, 0, Qt::AlignVCenter);

  status_ = new MiddleElidedLabel(this);
  status_->setFont(kestrinFont(13, KestrinFontWeight::medium));
  QPalette statusPalette = status_->palette();
  statusPalette.setColor(QPalette::WindowText, DS::Colors::textSecondary());
  status_->setPalette(statusPalette);
  // Stretch 1 gives the status all spare header width; the buttons keep their size.
  header->addWidget(status_, 1, Qt::AlignVCenter);

  newChat_ = new QPushButton(QStringLiteral("New Chat"), this);
  newChat_->setFont(kestrinFont(11, KestrinFontWeight::medium));
  newChat_->setCursor(Qt::PointingHandCursor);
  newChat_->setFocusPolicy(Qt::NoFocus);
  newChat_->setToolTip(QStringLiteral("Start a fresh conversation"));
  newChat_->setAccessibleName(QStringLiteral("New chat"));
  // The radius is half of the font line plus the 10px of vertical padding, so the ends are round.
  newChat_->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:%3px;"
                                         "padding:5px 9px;}")
                              .arg(colorName(DS::Colors::textSecondary()), colorName(DS::Colors::islandRaised()))
                              .arg((QFontMetricsF(newChat_->font()).height() + 10) / 2));
  header->addWidget(newChat_, 0, Qt::AlignVCenter);
  settings_ = symbolButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), this);
  header->addWidget(settings_, 0, Qt::AlignVCenter);
  collapse_ = symbolButton(QStringLiteral("chevron.up"), QStringLiteral("Collapse"), this);
  header->addWidget(collapse_, 0, Qt::AlignVCenter);
  layout_->addLayout(header);

  connect(newChat_, &QPushButton::clicked, this, [this] {
    // The new chat starts only after the click has finished being handled.
    deferredAction(this, [this] { companion_.startNewChatSession(); });
  });
  connect(settings_, &QToolButton::clicked, this, [this] {
    // Copies of the callbacks are taken at click time; an empty one does nothing.
    deferredAction(this, [open = actions_.openSettings] {
      if (open) open();
    });
  });
  connect(collapse_, &QToolButton::clicked, this, [this] {
    deferredAction(this, [toggle = actions_.toggleExpansion] {
      if (toggle) toggle();
    });
  });

  // The conversation takes the height that is left; the composer row sits at the bottom.
  conversation_ = new KestrinConversationArea(companion_, view, animations, actions_, this);
  layout_->addWidget(conversation_, 1);
  composer_ = new KestrinComposer(companion_, view, this);
  layout_->addWidget(composer_);

  connect(&companion_, &KestrinCompanionModel::runStatusChanged, this, &KestrinExpandedPanel::updateStatus);
  connect(&companion_, &KestrinCompanionModel::pendingApprovalTitleChanged, this,
          &KestrinExpandedPanel::updateApproval);
  // Both run once here so the first display matches the companion's current state.
  updateStatus();
  updateApproval();
}

// Detaches the face from faceModel_ before the panel's children, faceModel_ among them, are
// deleted.
KestrinExpandedPanel::~KestrinExpandedPanel() { face_->followCompanion(nullptr); }

// Shows the conversation from the top again, and puts the composer's cursor after its text, which
// the view keeps between openings.
void KestrinExpandedPanel::reopen() {
  conversation_->scrollToTop();
  composer_->editor()->moveCursor(QTextCursor::End);
}

void KestrinExpandedPanel::updateStatus() { status_->setText(statusLabel(companion_.runStatus())); }

void KestrinExpandedPanel::updateApproval() {
  const std::optional<QString> title = companion_.pendingApprovalTitle();
  if (!title) {
    if (approval_) {
      layout_->removeWidget(approval_);
      // approval_ is a QPointer, so data() gives the raw widget to delete. The title and both
      // buttons are its children and go with it, and their pointers are cleared below.
      delete approval_.data();
    }
    approvalTitle_ = nullptr;
    accept_ = nullptr;
    decline_ = nullptr;
    return;
  }
  // The block is built once and reused while the title changes; only a missing title removes it.
  if (!approval_) {
    approval_ = new ApprovalBlock(this);
    approval_->setObjectName(QStringLiteral("approvalBlock"));
    auto* block = new QVBoxLayout(approval_);
    block->setContentsMargins(12, 12, 12, 12);
    block->setSpacing(10);
    // At most two lines from the top, a longer title cut with "…"; the whole title with the
    // request's detail is the tooltip, and the title the accessible name, so a long command can
    // still be read before it is accepted.
    approvalTitle_ = new KestrinWrappedLabel(approval_);
    approvalTitle_->setObjectName(QStringLiteral("approvalTitle"));
    approvalTitle_->setFont(kestrinFont(13, KestrinFontWeight::semibold));
    QPalette titlePalette = approvalTitle_->palette();
    titlePalette.setColor(QPalette::WindowText, DS::Colors::textPrimary());
    approvalTitle_->setPalette(titlePalette);
    approvalTitle_->setMaximumLineCount(2);
    block->addWidget(approvalTitle_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    accept_ = new QPushButton(QStringLiteral("Accept"), approval_);
    decline_ = new QPushButton(QStringLiteral("Decline"), approval_);
    for (QPushButton* b : {accept_, decline_}) {
      b->setFont(kestrinFont(13, KestrinFontWeight::medium));
      b->setFocusPolicy(Qt::NoFocus);
      b->setCursor(Qt::PointingHandCursor);
    }
    accept_->setStyleSheet(QStringLiteral("QPushButton{color:white;background:%1;border:none;border-radius:6px;"
                                          "padding:4px 12px;}")
                               .arg(colorName(DS::Colors::accent())));
    decline_->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:0.5px solid %3;"
                                           "border-radius:6px;padding:4px 12px;}")
                                .arg(colorName(DS::Colors::textPrimary()), colorName(DS::Colors::islandRaised()),
                                     colorName(DS::Colors::islandHairline())));
    buttons->addWidget(accept_);
    buttons->addWidget(decline_);
    buttons->addStretch(1);
    block->addLayout(buttons);
    connect(accept_, &QPushButton::clicked, this, [this] {
      deferredAction(this, [this] { companion_.acceptPendingApproval(); });
    });
    connect(decline_, &QPushButton::clicked, this, [this] {
      deferredAction(this, [this] { companion_.cancelPendingApproval(); });
    });
    // Between the conversation and the composer.
    layout_->insertWidget(layout_->indexOf(composer_), approval_);
    approval_->show();
  }
  // Set as plain characters, so markup in the title is not interpreted.
  setPlainLabelText(approvalTitle_, *title);
  // The block shows the title only; what exactly would run (the command, the files) is the
  // detail, read on hovering the title.
  const QString detail = companion_.pendingApprovalDetail().value_or(QString());
  // The title alone when the detail is empty or the same as the title; otherwise the title, a
  // blank line and the detail. A title "Run command" with detail "ls" gives "Run command\n\nls".
  setPlainToolTip(approvalTitle_, detail.isEmpty() || detail == *title ? *title : *title + QStringLiteral("\n\n") + detail);
  approvalTitle_->setAccessibleDescription(detail);
}

void KestrinExpandedPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  const double k = kBottomRadius;
  // Square top corners and bottom corners curved with quadratic segments whose control point is
  // the corner itself, each starting kBottomRadius away from it. The shape is filled with no
  // outline.
  QPainterPath path;
  path.moveTo(r.topLeft());
  path.lineTo(r.topRight());
  path.lineTo(r.right(), r.bottom() - k);
  path.quadTo(r.bottomRight(), QPointF(r.right() - k, r.bottom()));
  path.lineTo(r.left() + k, r.bottom());
  path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - k));
  path.closeSubpath();
  p.fillPath(path, DS::Colors::islandSurface());
}

}  // namespace kestrin
