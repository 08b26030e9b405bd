/*
 * Builds the composer row: a growing text field, stop and send buttons, and a placeholder hint
 * laid over the field. The text lives in the toolbar view; typing writes it there, and sync brings
 * the field, the placeholder, the shown button and the focus back in line with the view and the
 * companion whenever either signals. Key and button actions are deferred until after the current
 * event. While the field is not focused, a left click anywhere on the row asks the view to focus
 * the composer.
 */
#include "ui/island/KestrinComposer.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/KestrinCompanionModel.h"
#include "ui/island/KestrinGrowingTextEdit.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/style/KestrinAppearance.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "voice/shortcut/ZindoPushToTalkShortcut.h"

namespace kestrin {

// Stop takes precedence while a run can be stopped; otherwise send shows only for text that is not
// all whitespace: "  " gives none, " hi " gives send.
ComposerButton composerButton(bool canStopCurrentRun, const QString& composerText) {
  if (canStopCurrentRun) return ComposerButton::stop;
  return composerText.trimmed().isEmpty() ? ComposerButton::none : ComposerButton::send;
}

QStringList composerKeyCapLabels() {
  QStringList labels;
  using S = ZindoPushToTalkShortcut;
  // The labels come from the shortcut's control-and-option choice; each string_view is converted
  // with its explicit length, as a view need not end in a null.
  for (std::string_view label : S::keyCapsuleLabels(S::ShortcutOption::controlOption))
    labels << QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
  return labels;
}

namespace {

// A symbol centred in a 20 x 20 frame that takes clicks on its circle.
class SymbolButton final : public QAbstractButton {
 public:
  SymbolButton(const QString& symbol, int symbolSize, const QString& name, const QString& description, QWidget* parent)
      : QAbstractButton(parent), symbol_(symbol), size_(symbolSize) {
    setFixedSize(20, 20);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(name);
    setAccessibleName(name);
    setAccessibleDescription(description);
    pointerCursor(this, true);
  }

 protected:
  bool hitButton(const QPoint& pos) const override {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    // A squared distance of at most 100 from the centre is a circle of radius 10 filling the 20 x
    // 20 frame, so clicks in its corners miss.
    return d.x() * d.x() + d.y() * d.y() <= 100;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap icon = kestrinIconPixmap(symbol_, DS::Colors::textPrimary(), size_, devicePixelRatioF());
    p.drawPixmap(QRectF((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_), icon, QRectF(icon.rect()));
  }

 private:
  QString symbol_;
  int size_;
};

// One key of the shortcut, drawn as a small rounded key cap.
class KeyCap final : public QLabel {
 public:
  KeyCap(const QString& label, QWidget* parent) : QLabel(parent) {
    QFont font = kestrinFont(11, KestrinFontWeight::semibold);
    setFont(font);
    setTextFormat(Qt::PlainText);
    setText(label);
    setTextColor(this, DS::Colors::textSecondary());
    setContentsMargins(6, 2, 6, 2);
    setAlignment(Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner scope ends this painter before QLabel paints the text, as a widget takes only
      // one active painter at a time.
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 5, 5);
      p.fillPath(path, DS::Colors::islandRaised());
    }
    QLabel::paintEvent(event);
  }
};

QLabel* placeholderText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(kestrinFont(14));
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  setTextColor(label, DS::Colors::textTertiary());
  return label;
}

}  // namespace

KestrinComposer::KestrinComposer(KestrinCompanionModel& companion, KestrinToolbarView& view, QWidget* parent)
    : QWidget(parent), companion_(companion), view_(view) {
  setObjectName(QStringLiteral("composerArea"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(8);

  editor_ = new KestrinGrowingTextEdit(kMinimumLines, kMaximumLines, this);
  editor_->setFont(kestrinFont(14));
  setTextColor(editor_, DS::Colors::textPrimary());
  editor_->setMinimumFieldHeight(kMinimumFieldHeight);
  editor_->setAccessibleName(QStringLiteral("Message"));
  // The field starts with the text the view already holds, so unsent text shows again in a new
  // composer.
  editor_->setTextKeepingEnd(view_.composerText());
  row->addWidget(editor_, 1, Qt::AlignVCenter);

  stop_ = new SymbolButton(QStringLiteral("stop.fill"), 13, QStringLiteral("Stop"),
                           QStringLiteral("Stop the current run"), this);
  send_ = new SymbolButton(QStringLiteral("arrow.up.circle.fill"), 17, QStringLiteral("Send"),
                           QStringLiteral("Send message"), this);
  row->addWidget(stop_, 0, Qt::AlignVCenter);
  row->addWidget(send_, 0, Qt::AlignVCenter);

  // The placeholder lies over the field and lets every click through.
  placeholder_ = new QWidget(this);
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* hint = new QHBoxLayout(placeholder_);
  hint->setContentsMargins(0, 0, 0, 0);
  hint->setSpacing(5);
  hint->addWidget(placeholderText(QStringLiteral("Type or hold"), placeholder_), 0, Qt::AlignVCenter);
  // The hint reads text, the key caps, text, with a stretch after so it stays at the left.
  for (const QString& cap : composerKeyCapLabels()) hint->addWidget(new KeyCap(cap, placeholder_), 0, Qt::AlignVCenter);
  hint->addWidget(placeholderText(QStringLiteral("to speak"), placeholder_), 0, Qt::AlignVCenter);
  hint->addStretch(1);

  // Each keystroke writes through to the view; sync sets the field only when its text differs, so
  // the echo does not reset it.
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] { view_.setComposerText(editor_->toPlainText()); });
  connect(editor_, &KestrinGrowingTextEdit::submitted, this,
          [this] { deferredAction(&view_, [v = &view_] { v->submitComposer(); }); });
  connect(editor_, &KestrinGrowingTextEdit::exited, this,
          [this] { deferredAction(&view_, [v = &view_] { v->dismissComposer(); }); });
  connect(send_, &QAbstractButton::clicked, this,
          [this] { deferredAction(&view_, [v = &view_] { v->submitComposer(); }); });
  // Stop goes straight to the companion, deferred against the composer rather than the view.
  connect(stop_, &QAbstractButton::clicked, this,
          [this] { deferredAction(this, [this] { companion_.stopCurrentRun(); }); });
  connect(&view_, &KestrinToolbarView::textEditingChanged, this, &KestrinComposer::sync);
  connect(&companion_, &KestrinCompanionModel::assistantTurnActiveChanged, this, &KestrinComposer::sync);
  connect(&companion_, &KestrinCompanionModel::runStatusChanged, this, &KestrinComposer::sync);
  connect(&companion_, &KestrinCompanionModel::pendingApprovalTitleChanged, this, &KestrinComposer::sync);
  sync();
}

// Each accessor gives null while its widget is hidden, so a caller sees only what is shown.
QWidget* KestrinComposer::placeholder() const { return placeholder_->isHidden() ? nullptr : placeholder_; }
QAbstractButton* KestrinComposer::sendButton() const { return send_->isHidden() ? nullptr : send_; }
QAbstractButton* KestrinComposer::stopButton() const { return stop_->isHidden() ? nullptr : stop_; }

ComposerButton KestrinComposer::shownButton() const {
  if (!stop_->isHidden()) return ComposerButton::stop;
  return send_->isHidden() ? ComposerButton::none : ComposerButton::send;
}

void KestrinComposer::sync() {
  const QString& text = view_.composerText();
  if (editor_->toPlainText() != text) editor_->setTextKeepingEnd(text);
  placeholder_->setVisible(showsComposerPlaceholder(text));
  const ComposerButton button = composerButton(companion_.canStopCurrentRun(), text);
  stop_->setVisible(button == ComposerButton::stop);
  send_->setVisible(button == ComposerButton::send);
  const std::optional<PanelField> field = view_.focusedField();
  const bool focused = field && field->kind == PanelField::Kind::composer;
  // While not focused, a click on the field falls through to the row, which focuses it.
  editor_->setAttribute(Qt::WA_TransparentForMouseEvents, !focused);
  // Focus is given only when the view names the composer and the field does not hold it yet.
  if (focused && !editor_->hasFocus()) editor_->setFocus(Qt::OtherFocusReason);
  placePlaceholder();
}

void KestrinComposer::placePlaceholder() {
  const QRect field = editor_->geometry();
  const int h = placeholder_->sizeHint().height();
  // Centred vertically on the field and never narrower than its own hint: a field 36 high and a
  // hint 20 high put it 8 below the field's top.
  placeholder_->setGeometry(field.x(), field.y() + (field.height() - h) / 2,
                            std::max(field.width(), placeholder_->sizeHint().width()), h);
}

void KestrinComposer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.35, 0.35, -0.35, -0.35);
  // A radius of half the height makes both ends full semicircles; the 0.35 inset keeps the 0.7 pen
  // inside the widget.
  const double radius = r.height() / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(r, radius, radius);
  p.fillPath(capsule, DS::Colors::islandUserBubble());
  p.setPen(QPen(DS::Colors::islandHairline(), 0.7, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.drawPath(capsule);
}

void KestrinComposer::mousePressEvent(QMouseEvent* event) {
  // Only a left press is remembered; other buttons are still accepted so their release also lands
  // here.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void KestrinComposer::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press and a left release inside the row; dragging out before release
  // cancels it.
  const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (clicked) deferredAction(&view_, [v = &view_] { v->focusComposer(); });
}

void KestrinComposer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The field moves with the layout on resize, so the placeholder is placed again after the base
  // handling.
  placePlaceholder();
}

}  // namespace kestrin
