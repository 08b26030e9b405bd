/*
 * Implements the panel's middle section: either an empty state with guidance and a permission
 * notice, or a viewport holding one column of rows for the latest exchange. Rows live in rows_
 * keyed by entry id, and order_ records the ids in the order they sit in the column. sync runs on
 * conversation, turn and editing changes; it swaps the two views, reconciles the rows, lays out
 * the column and passes keyboard focus on. Scrolling never uses a scroll bar: offset_ is an
 * animated value whose change callback moves content_ upward inside the viewport, and
 * layoutContent, resizeEvent and wheelEvent keep it inside 0..maximumScrollOffset.
 */
#include "ui/island/KestrinConversationArea.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "ui/island/ConversationAnswer.h"
#include "ui/island/ConversationEditButton.h"
#include "ui/island/ConversationLabels.h"
#include "ui/island/ConversationUserBubble.h"
#include "ui/KestrinCompanionModel.h"
#include "ui/island/KestrinGrowingTextEdit.h"
#include "ui/style/KestrinAppearance.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"
#include "ui/style/KestrinWrappedLabel.h"

namespace kestrin {

// Only a mark at the very start counts. Text without it comes back unchanged with steered false,
// and a mark anywhere later stays in the body.
UserEntryBody userEntryBody(const QString& text) {
  if (text.startsWith(kSteerPrefix)) return {true, text.mid(kSteerPrefix.size())};
  return {false, text};
}

bool isEntryEditable(const QUuid& entryID, const std::optional<QUuid>& editableUserEntryID,
                     bool isAssistantTurnActive) {
  // A nullopt editable id never equals an entry id, so no entry is editable while the companion
  // names none.
  return editableUserEntryID == entryID && !isAssistantTurnActive;
}

// For example {"A", "B"} gives the sentence followed by "A, B". An empty list leaves nothing after
// the colon and space.
QString permissionNoticeText(const QStringList& missingPermissionNames) {
  return QStringLiteral("Kestrin needs permissions before it can listen: ") +
         missingPermissionNames.join(QStringLiteral(", "));
}

namespace {

QString cssColor(const QColor& c) {
  // Style sheets take the channels as 0–255 and the alpha as a fraction from 0 to 1.
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace

KestrinConversationArea::KestrinConversationArea(KestrinCompanionModel& companion, KestrinToolbarView& view,
                                                 KestrinAnimationDriver& animations, KestrinToolbarActions actions,
                                                 QWidget* parent)
    : QWidget(parent), companion_(companion), view_(view), actions_(std::move(actions)), offset_(animations, 0) {
  setObjectName(QStringLiteral("conversationArea"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  // The empty state: the guidance, and the permission notice while a permission is missing.
  emptyState_ = new QWidget(this);
  auto* empty = new QVBoxLayout(emptyState_);
  empty->setContentsMargins(24, 0, 24, 0);
  empty->setSpacing(16);
  empty->addStretch(1);
  guidance_ = new QWidget(emptyState_);
  auto* guide = new QVBoxLayout(guidance_);
  guide->setContentsMargins(0, 0, 0, 0);
  guide->setSpacing(10);
  // The symbol and the steer line are kept in members so fitEmptyState can hide them when space
  // runs short.
  guidanceSymbol_ = conversationSymbolLabel(QStringLiteral("waveform"), DS::Colors::textSecondary(), 26, guidance_);
  guide->addWidget(guidanceSymbol_, 0, Qt::AlignHCenter);
  auto* start = conversationTextLabel(QStringLiteral("Speak or type to get started."), 13, KestrinFontWeight::medium,
                          DS::Colors::textPrimary(), guidance_);
  start->setAlignment(Qt::AlignHCenter);
  guide->addWidget(start);
  auto* steer = conversationTextLabel(QStringLiteral("Speak or type while Kestrin is working to steer the task."), 11,
                          KestrinFontWeight::regular, DS::Colors::textSecondary(), guidance_);
  steer->setAlignment(Qt::AlignHCenter);
  guide->addWidget(steer);
  guidanceSteer_ = steer;
  empty->addWidget(guidance_);

  notice_ = new QWidget(emptyState_);
  auto* notice = new QVBoxLayout(notice_);
  notice->setContentsMargins(0, 0, 0, 0);
  notice->setSpacing(10);
  auto* line = new QHBoxLayout();
  line->setSpacing(6);
  line->addStretch(1);
  line->addWidget(conversationSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), DS::SystemColors::orange(), 12, notice_),
                  0, Qt::AlignTop);
  // Starts empty; syncEmptyState fills in the missing names.
  noticeLabel_ = conversationTextLabel({}, 12, KestrinFontWeight::medium, DS::Colors::textPrimary(), notice_);
  noticeLabel_->setAlignment(Qt::AlignHCenter);
  noticeLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  line->addWidget(noticeLabel_, 0);
  line->addStretch(1);
  notice->addLayout(line);
  openSettings_ = new QPushButton(QStringLiteral("Open Settings"), notice_);
  openSettings_->setFont(kestrinFont(11, KestrinFontWeight::medium));
  openSettings_->setFocusPolicy(Qt::NoFocus);
  openSettings_->setToolTip(QStringLiteral("Open Settings"));
  openSettings_->setAccessibleName(QStringLiteral("Open Settings"));
  pointerCursor(openSettings_, true);
  openSettings_->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:%3px;"
                                              "padding:5px 9px;}")
                                   .arg(cssColor(DS::Colors::textPrimary()), cssColor(DS::Colors::islandRaised()))
                                   .arg(qRound((QFontMetricsF(openSettings_->font()).height() + 10) / 2)));
  notice->addWidget(openSettings_, 0, Qt::AlignHCenter);
  empty->addWidget(notice_);
  empty->addStretch(1);
  connect(openSettings_, &QPushButton::clicked, this, [this] {
    // The callback is copied when the click arrives and runs afterwards; an empty callback does
    // nothing.
    deferredAction(this, [open = actions_.openSettings] {
      if (open) open();
    });
  });

  // The conversation: a column of rows in a viewport that scrolls without indicators.
  viewport_ = new QWidget(this);
  viewport_->setObjectName(QStringLiteral("conversationViewport"));
  // content_ is not in any layout: it is sized by layoutContent, moved by offset_, and clipped by
  // the viewport around it.
  content_ = new QWidget(viewport_);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, kBottomPadding);
  column_->setSpacing(kRowSpacing);
  column_->setAlignment(Qt::AlignTop);
  // Stays hidden until the log has an entry; sync switches the two views.
  viewport_->hide();

  // The offset is rounded to whole pixels and applied as a negative y. An offset of 37.6 moves the
  // content to y = -38.
  offset_.setOnChange([this](double v) { content_->move(0, -static_cast<int>(std::lround(v))); });

  connect(&companion_, &KestrinCompanionModel::conversationChanged, this,
          &KestrinConversationArea::onConversationChanged);
  // A change in turn state can show or hide edit buttons; a change in editing state can open or
  // close an editor.
  connect(&companion_, &KestrinCompanionModel::assistantTurnActiveChanged, this, &KestrinConversationArea::sync);
  connect(&companion_, &KestrinCompanionModel::permissionsChanged, this, &KestrinConversationArea::syncEmptyState);
  connect(&view_, &KestrinToolbarView::textEditingChanged, this, &KestrinConversationArea::sync);
  // The log is recorded before the first sync, so a conversation that already exists is not
  // treated as a change and does not scroll.
  lastLog_ = companion_.conversationLog();
  sync();
  syncEmptyState();
}

// Clears the callback so the animated value stops moving content_ once this widget is being
// destroyed.
KestrinConversationArea::~KestrinConversationArea() { offset_.setOnChange({}); }

bool KestrinConversationArea::showsEmptyState() const { return !emptyState_->isHidden(); }

QWidget* KestrinConversationArea::permissionNotice() const { return notice_->isHidden() ? nullptr : notice_; }

std::vector<QWidget*> KestrinConversationArea::rows() const {
  std::vector<QWidget*> out;
  // Follows order_, so the rows come out top to bottom.
  for (const QUuid& id : order_) out.push_back(rows_.value(id));
  return out;
}

QWidget* KestrinConversationArea::row(const QUuid& id) const { return rows_.value(id); }

QLabel* KestrinConversationArea::rowLabel(const QUuid& id) const {
  QWidget* w = rows_.value(id);
  if (auto* bubble = dynamic_cast<ConversationUserBubble*>(w)) return bubble->body();
  if (auto* answer = dynamic_cast<ConversationAnswer*>(w); answer && !answer->lines().empty())
    return answer->lines().back();
  return nullptr;
}

QString KestrinConversationArea::rowText(const QUuid& id) const {
  QWidget* w = rows_.value(id);
  // The body label is null while the bubble's editor is open; an empty string is returned then.
  if (auto* bubble = dynamic_cast<ConversationUserBubble*>(w))
    return bubble->body() ? bubble->body()->text() : QString();
  if (auto* answer = dynamic_cast<ConversationAnswer*>(w)) return answer->text();
  return {};
}

bool KestrinConversationArea::rowShowsSteerMark(const QUuid& id) const {
  auto* bubble = dynamic_cast<ConversationUserBubble*>(rows_.value(id));
  return bubble && bubble->showsSteerMark();
}

QAbstractButton* KestrinConversationArea::editButton(const QUuid& id) const {
  auto* bubble = dynamic_cast<ConversationUserBubble*>(rows_.value(id));
  return bubble ? bubble->editButton() : nullptr;
}

KestrinGrowingTextEdit* KestrinConversationArea::editor() const {
  // Returns the first bubble with an open editor in hash order, not in row order.
  for (QWidget* w : rows_) {
    if (auto* bubble = dynamic_cast<ConversationUserBubble*>(w); bubble && bubble->editor()) return bubble->editor();
  }
  return nullptr;
}

QRect KestrinConversationArea::viewportRect() const { return viewport_->geometry(); }

int KestrinConversationArea::lastRowBottom() const {
  // With no rows, the end is the top of the viewport.
  if (order_.empty()) return viewport_->y();
  QWidget* last = rows_.value(order_.back());
  // geometry().bottom() is the row's last pixel, so +1 gives the first y below it. Viewport y 0,
  // content y -40 and a row at 100 with height 30 (bottom 129) give 90.
  return viewport_->y() + content_->y() + last->geometry().bottom() + 1;
}

// The area's own height stands for the viewport's, because resizeEvent gives the viewport the full
// rect. Content 500 tall in a 300 area gives 200; content shorter than the area gives 0.
double KestrinConversationArea::maximumScrollOffset() const { return std::max(0, content_->height() - height()); }

void KestrinConversationArea::onConversationChanged() {
  // Rows and content height are brought up to date first, so endOffset measures the new text.
  sync();
  // Only a real change follows the newest text: an appended entry, streamed text, a cleared log.
  const std::vector<ConversationEntry>& log = companion_.conversationLog();
  // Equal logs mean a repeated signal and no scroll. A cleared log is recorded, but an empty log
  // never scrolls.
  if (log == lastLog_) return;
  lastLog_ = log;
  if (!log.empty()) scrollToBottom();
}

void KestrinConversationArea::sync() {
  const bool empty = companion_.conversationLog().empty();
  emptyState_->setVisible(empty);
  viewport_->setVisible(!empty);
  syncRows();
  syncFocus();
}

void KestrinConversationArea::syncRows() {
  // Only the latest user entry and the entries after it get rows; entries before it have their
  // rows removed below.
  const std::vector<ConversationEntry> shown = KestrinToolbarView::latestExchange(companion_.conversationLog());
  std::vector<QUuid> ids;
  ids.reserve(shown.size());
  for (const ConversationEntry& e : shown) ids.push_back(e.id);

  // Rows of entries no longer shown go.
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (std::find(ids.begin(), ids.end(), it.key()) == ids.end()) {
      column_->removeWidget(it.value());
      // Hidden at once because deleteLater frees the widget only later, from the event loop.
      it.value()->hide();
      it.value()->deleteLater();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }

  // Read once and applied to every bubble in this pass.
  const std::optional<QUuid> editable = companion_.editableUserEntryID();
  const bool turnActive = companion_.isAssistantTurnActive();
  for (const ConversationEntry& e : shown) {
    QWidget* w = rows_.value(e.id);
    const bool user = e.role == ConversationEntry::Role::user;
    // A row whose entry changed role is made again.
    if (w && user != (dynamic_cast<ConversationUserBubble*>(w) != nullptr)) {
      column_->removeWidget(w);
      w->hide();
      w->deleteLater();
      rows_.remove(e.id);
      w = nullptr;
    }
    if (user) {
      auto* bubble = static_cast<ConversationUserBubble*>(w);
      if (!bubble) {
        bubble = new ConversationUserBubble(content_);
        rows_.insert(e.id, bubble);
      }
      // Only the bubble whose id the view is editing opens its editor with the view's editing
      // text.
      const bool editing = view_.editingEntryID() == e.id;
      bubble->update(e, isEntryEditable(e.id, editable, turnActive), editing, view_.editingText(), view_);
    } else {
      auto* answer = static_cast<ConversationAnswer*>(w);
      if (!answer) {
        answer = new ConversationAnswer(content_);
        rows_.insert(e.id, answer);
      }
      // Streamed text reaches the row here, with no change to the layout.
      answer->setText(e.text);
    }
  }

  // The column is rebuilt only when the set or order of ids changed: every old row is taken out,
  // then each row is appended in the new order. New child widgets of a visible parent need show()
  // before they appear.
  if (ids != order_) {
    for (const QUuid& id : order_) {
      if (QWidget* w = rows_.value(id)) column_->removeWidget(w);
    }
    for (const QUuid& id : ids) {
      QWidget* w = rows_.value(id);
      column_->addWidget(w);
      w->show();
    }
    order_ = ids;
  }
  // Runs after every sync, so the content height follows changed text.
  layoutContent();
}

void KestrinConversationArea::syncEmptyState() {
  const bool granted = companion_.allPermissionsGranted();
  notice_->setVisible(!granted);
  if (!granted) {
    setPlainLabelText(noticeLabel_, permissionNoticeText(companion_.missingPermissionNames()));
    auto* dim = new QGraphicsOpacityEffect(guidance_);
    dim->setOpacity(0.35);
    // Each call installs a fresh effect at 35% opacity; Qt deletes the effect it replaces, and
    // nullptr removes the dimming.
    guidance_->setGraphicsEffect(dim);
  } else {
    guidance_->setGraphicsEffect(nullptr);
  }
  // The notice may have appeared, disappeared or changed length, so the fit is measured again.
  fitEmptyState();
}

void KestrinConversationArea::fitEmptyState() {
  // Where the guidance and the notice do not both fit, the notice keeps its room and the dimmed
  // guidance is shortened to its first line.
  guidanceSymbol_->setVisible(true);
  // Both are shown before measuring, so they return once the room is there again.
  guidanceSteer_->setVisible(true);
  QLayout* column = emptyState_->layout();
  // The layout is activated first so the measurement below uses current size hints.
  column->activate();
  const auto needed = [&] {
    // Wrapped labels report their height for a given width, so the current width is used when the
    // layout supports it.
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width()) : column->totalSizeHint().height();
  };
  // For example, an area 120 tall that needs 160 hides both while the notice is shown. Without the
  // notice nothing is hidden, even when it does not fit.
  if (!notice_->isHidden() && needed() > height()) {
    guidanceSymbol_->setVisible(false);
    guidanceSteer_->setVisible(false);
  }
}

void KestrinConversationArea::syncFocus() {
  const std::optional<PanelField> field = view_.focusedField();
  // Only an editor focus in the view is carried out here; other fields are left alone.
  if (!field || field->kind != PanelField::Kind::editor) return;
  auto* bubble = dynamic_cast<ConversationUserBubble*>(rows_.value(field->entryID));
  // A bubble's editor can be new after syncRows, so focus is given again whenever it is missing.
  if (bubble && bubble->editor() && !bubble->editor()->hasFocus()) bubble->editor()->setFocus(Qt::OtherFocusReason);
}

void KestrinConversationArea::layoutContent() {
  const int w = width();
  // The column's height at the current width, for wrapped text.
  const int h = column_->hasHeightForWidth() ? column_->totalHeightForWidth(w) : column_->totalSizeHint().height();
  content_->resize(w, h);
  // A row inside a hidden panel is laid out now, not when it shows.
  column_->activate();
  column_->setGeometry(QRect(0, 0, w, h));
  // The offset is clamped again after the content size changes. While a scroll runs, its target is
  // used so the scroll is not cut short at its current point. Content that shrinks to a maximum of
  // 50 under an offset of 120 sets 50.
  setOffset(std::min(offset_.isAnimating() ? offset_.target() : offset_.value(), maximumScrollOffset()));
}

// set jumps straight to 0, unlike animateTo, which moves over time.
void KestrinConversationArea::scrollToTop() { offset_.set(0); }

double KestrinConversationArea::endOffset() const {
  // The end of the last row lands at the area's bottom edge, with the padding below it out of
  // view. Content 500, padding 8 and a 300 area give 192; content that fits gives 0.
  return std::clamp(static_cast<double>(content_->height() - kBottomPadding - height()), 0.0, maximumScrollOffset());
}

void KestrinConversationArea::scrollToBottom() {
  // A hidden panel does not follow the text: it shows again from the top (scrollToTop).
  if (order_.empty() || !isVisibleTo(window())) return;
  const double target = endOffset();
  // These two checks keep a repeated call from starting a scroll again when one is already on its
  // way to the target or already resting there.
  if (offset_.isAnimating() && offset_.target() == target) return;
  if (!offset_.isAnimating() && offset_.value() == target) return;
  offset_.animateTo(target, KestrinAnimations::easeOut(kScrollSeconds));
}

void KestrinConversationArea::setOffset(double offset) {
  offset = std::clamp(offset, 0.0, maximumScrollOffset());
  if (offset_.isAnimating()) {
    // A moving scroll keeps its course; only its end is kept inside the content.
    if (offset_.target() > maximumScrollOffset()) offset_.animateTo(offset, KestrinAnimations::easeOut(kScrollSeconds));
    return;
  }
  offset_.set(offset);
}

void KestrinConversationArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Whether the end of the last row is in view (or a scroll is on its way there), as the area
  // stood before: when the composer below takes more lines the area loses height at its bottom,
  // and the newest text would be cut there; it stays in view instead.
  const int oldHeight = event->oldSize().height();
  const double wanted = offset_.isAnimating() ? offset_.target() : offset_.value();
  const bool showsEnd = !order_.empty() && isVisibleTo(window()) && oldHeight > 0 &&
                        wanted >= content_->height() - kBottomPadding - oldHeight;
  emptyState_->setGeometry(rect());
  // Both views fill the whole area, so maximumScrollOffset may use the area's height.
  viewport_->setGeometry(rect());
  // The empty state is fitted to the new height before the content is laid out.
  fitEmptyState();
  layoutContent();
  if (!showsEnd) return;
  if (offset_.isAnimating()) {
    // A scroll that is running is sent to the new end instead of the old one.
    if (offset_.target() != endOffset()) offset_.animateTo(endOffset(), KestrinAnimations::easeOut(kScrollSeconds));
  } else {
    offset_.set(endOffset());
  }
}

void KestrinConversationArea::wheelEvent(QWheelEvent* event) {
  // Ignored over the empty state, so the wheel event goes on to the parent.
  if (showsEmptyState()) return event->ignore();
  // Trackpads give pixel deltas. A mouse wheel gives angle steps of 120 per notch, so one notch
  // moves 60px. Scrolling down gives a negative y, which raises the offset.
  const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 2.0;
  offset_.set(std::clamp(offset_.value() - delta, 0.0, maximumScrollOffset()));
  event->accept();
}

}  // namespace kestrin
