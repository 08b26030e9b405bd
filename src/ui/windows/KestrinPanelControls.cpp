/*
 * Provides custom-painted panel controls and builders for panel labels, icons and sections. Each
 * button draws itself entirely in paintEvent: an antialiased rounded shape, then its text, at an
 * opacity from pressOpacity. Each size hint uses the same font and padding values the painting
 * uses, so the label fits the shape. The pointing-hand cursor is set through pointerCursor in
 * every constructor, and PanelButton sets it again whenever it is enabled or disabled.
 */
#include "ui/windows/KestrinPanelControls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"

namespace kestrin {

namespace {

// One icon size is shared by the buttons' icons and the row icons that makeRowIcon creates.
constexpr int kIconSize = 12;
constexpr int kIconGap = 5;

// Maps numeric CSS-style weights to font weights. Any value not listed, including 400 or 450,
// gives regular.
KestrinFontWeight weightOf(int weight) {
  switch (weight) {
    case 300: return KestrinFontWeight::light;
    case 500: return KestrinFontWeight::medium;
    case 600: return KestrinFontWeight::semibold;
    case 700: return KestrinFontWeight::bold;
    default: return KestrinFontWeight::regular;
  }
}

// Disabled takes precedence over pressed: a disabled button stays at 0.45 even while it is down.
double pressOpacity(const QAbstractButton& b) {
  if (!b.isEnabled()) return 0.45;
  return b.isDown() ? 0.82 : 1.0;
}

}  // namespace

// --- PanelButton

PanelButton::PanelButton(const QString& title, PanelButtonKind kind, const QString& iconName, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), iconName_(iconName) {
  setText(title);
  setFocusPolicy(Qt::NoFocus);
  // A small button keeps the width from its hint. The other kinds expand to share the width of
  // their row.
  setSizePolicy(kind == PanelButtonKind::small ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  pointerCursor(this, isEnabled());
}

QFont PanelButton::labelFont() const {
  return kestrinFont(kind_ == PanelButtonKind::small ? 11 : 12, KestrinFontWeight::semibold);
}

QColor PanelButton::foregroundColor() const {
  return kind_ == PanelButtonKind::secondary ? DS::Colors::textSecondary() : DS::Colors::textOnAccent();
}

QColor PanelButton::fillColor() const {
  return kind_ == PanelButtonKind::secondary ? DS::Colors::surface2() : DS::Colors::accent();
}

double PanelButton::drawnOpacity() const { return pressOpacity(*this); }

QSize PanelButton::sizeHint() const {
  const QFontMetrics fm(labelFont());
  const bool small = kind_ == PanelButtonKind::small;
  int w = fm.horizontalAdvance(text());
  // An icon adds 12 + 5 = 17 pixels in front of the text.
  if (!iconName_.isEmpty()) w += kIconSize + kIconGap;
  const int padH = small ? 10 : 12;
  const int padV = small ? 4 : 7;
  // For example, a primary button with text 60 pixels wide and an icon asks for 60 + 17 + 2 * 12 =
  // 101 pixels of width, and for the font height plus 14.
  return {w + 2 * padH, fm.height() + 2 * padV};
}

void PanelButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    pointerCursor(this, isEnabled());
    update();
  }
  QAbstractButton::changeEvent(event);
}

void PanelButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(drawnOpacity());
  // The 0.35 inset keeps the secondary kind's 0.7-wide border stroke inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.35, 0.35, -0.35, -0.35);
  QPainterPath shape;
  shape.addRoundedRect(r, 8, 8);
  p.fillPath(shape, fillColor());
  if (kind_ == PanelButtonKind::secondary) {
    p.setPen(QPen(DS::Colors::borderSubtle(), 0.7));
    p.drawPath(shape);
  }
  const QFont font = labelFont();
  const QFontMetrics fm(font);
  int contentWidth = fm.horizontalAdvance(text());
  if (!iconName_.isEmpty()) contentWidth += kIconSize + kIconGap;
  // Centres the icon and the text as one group. When the button is narrower than its content, x
  // becomes negative and the content is cut on both sides.
  int x = (width() - contentWidth) / 2;
  if (!iconName_.isEmpty()) {
    const QPixmap icon = kestrinIconPixmap(iconName_, foregroundColor(), kIconSize, devicePixelRatioF());
    p.drawPixmap(QPoint(x, (height() - kIconSize) / 2), icon);
    x += kIconSize + kIconGap;
  }
  p.setFont(font);
  p.setPen(foregroundColor());
  p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- PermissionRowButton

PermissionRowButton::PermissionRowButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pointerCursor(this, true);
}

QSize PermissionRowButton::sizeHint() const {
  const QFontMetrics fm(kestrinFont(11, KestrinFontWeight::semibold));
  // 20 pixels of horizontal padding and 8 of vertical, split between the two sides; paintEvent
  // centres the text within that.
  return {fm.horizontalAdvance(text()) + 20, fm.height() + 8};
}

double PermissionRowButton::drawnOpacity() const { return pressOpacity(*this); }

void PermissionRowButton::changeEvent(QEvent* event) {
  // Only repaints here; the cursor stays the pointing hand set in the constructor.
  if (event->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(event);
}

void PermissionRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(drawnOpacity());
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(shape, DS::Colors::accent());
  p.setFont(kestrinFont(11, KestrinFontWeight::semibold));
  p.setPen(DS::Colors::textOnAccent());
  p.drawText(rect(), Qt::AlignCenter, text());
}

// --- PanelSwitch

PanelSwitch::PanelSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pointerCursor(this, true);
}

void PanelSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.45);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A radius of half the height turns the track's ends into semicircles.
  const double radius = track.height() / 2;
  p.setPen(Qt::NoPen);
  // The off track is white at alpha 46 over whatever lies behind it.
  p.setBrush(isChecked() ? DS::Colors::accent() : QColor(255, 255, 255, 46));
  p.drawRoundedRect(track, radius, radius);
  // The knob is 2 pixels inside the track on every side. At the 32 x 18 hint, the track is 31 x 17
  // and the knob is 13: it starts at x 2.5 when off and at 31.5 - 2 - 13 = 16.5 when on.
  const double knob = track.height() - 4;
  const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// --- PanelRow

PanelRow::PanelRow(int spacing, QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(8, 8, 8, 8);
  layout_->setSpacing(spacing);
}

// Only the box is painted here; the row's child widgets draw over it.
void PanelRow::paintEvent(QPaintEvent*) { paintRowBox(this); }

// --- helpers

QLabel* makeRowIcon(const QString& name, const QColor& tint, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setFixedWidth(18);
  icon->setAlignment(Qt::AlignCenter);
  // The first tint goes through setRowIconTint, so a later retint renders at the same size.
  setRowIconTint(icon, name, tint);
  return icon;
}

void setRowIconTint(QLabel* icon, const QString& name, const QColor& tint) {
  // The pixmap is rendered for the label's device pixel ratio at the time of the call.
  icon->setPixmap(kestrinIconPixmap(name, tint, kIconSize, icon->devicePixelRatioF()));
}

QLabel* makePanelLabel(const QString& text, double pixelSize, int weight, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  setPlainLabelText(label, text);
  label->setFont(kestrinFont(pixelSize, weightOf(weight)));
  setLabelColor(label, color);
  return label;
}

QWidget* makePanelSection(const QString& title, QWidget* content, QWidget* parent) {
  auto* section = new QWidget(parent);
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // The weight 600 maps to semibold through weightOf.
  layout->addWidget(makePanelLabel(title.toUpper(), 10, 600, DS::SystemColors::labelSecondary(), section));
  layout->addWidget(content);
  return section;
}

}  // namespace kestrin
