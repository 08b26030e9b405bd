/*
 * Shows the companion's conversation in the island. An empty log gets an empty state with guidance
 * and, while a permission is missing, a notice; otherwise the latest exchange is shown as a column
 * of rows, scrolled by hand. Companion and view signals lead to sync(), which chooses between the
 * two, rebuilds the rows by entry id in syncRows() and restores the editor's focus;
 * onConversationChanged() also scrolls to the bottom when the log really changed. User entries
 * become ConversationUserBubble rows, whose editor and edit button call back into
 * KestrinToolbarView through deferred actions. Assistant entries become ConversationAnswer rows,
 * which re-lay out only the lines that changed. Scrolling moves content_ inside viewport_ by the
 * animated offset_, which is kept within maximumScrollOffset().
 */
#include "ui/KestrinConversationArea.h"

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

#include "ui/KestrinCompanionModel.h"
#include "ui/KestrinGrowingTextEdit.h"
#include "ui/style/KestrinAppearance.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"
#include "ui/style/KestrinWrappedLabel.h"

namespace kestrin {

// kSteerPrefix + "go left" gives {true, "go left"}; text without the prefix is returned whole and
// unsteered.
UserEntryBody userEntryBody(const QString& text) {
  if (text.startsWith(kSteerPrefix)) return {true, text.mid(kSteerPrefix.size())};
  return {false, text};
}

bool isEntryEditable(const QUuid& entryID, const std::optional<QUuid>& editableUserEntryID,
                     bool isAssistantTurnActive) {
  // A nullopt editable id matches no entry, and while a turn is active no entry is editable.
  return editableUserEntryID == entryID && !isAssistantTurnActive;
}

QString permissionNoticeText(const QStringList& missingPermissionNames) {
  // With {"Microphone", "Accessibility"} this ends in "listen: Microphone, Accessibility".
  return QStringLiteral("Kestrin needs permissions before it can listen: ") +
         missingPermissionNames.join(QStringLiteral(", "));
}

namespace {

QString cssColor(const QColor& c) {
  // Alpha is written as the 0 to 1 fraction that alphaF gives.
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// A label of plain text that takes its full height, wrapping inside a word too long for a line.
KestrinWrappedLabel* textLabel(const QString& text, double size, KestrinFontWeight weight, const QColor& color,
                               QWidget* parent) {
  auto* label = new KestrinWrappedLabel(parent);
  label->setFont(kestrinFont(size, weight));
  setTextColor(label, color);
  setPlainLabelText(label, text);
  // An expanding width lets the label fill its row, so wrapping follows the row's width.
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return label;
}

QLabel* symbolLabel(const QString& symbol, const QColor& tint, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  // The pixmap is drawn at the parent's device pixel ratio, or at 1.0 without a parent, so the
  // icon matches the screen's density.
  label->setPixmap(kestrinIconPixmap(symbol, tint, size, parent ? parent->devicePixelRatioF() : 1.0));
  label->setFixedSize(size, size);
  return label;
}

// The edit button of the latest user entry: the pen, or the cross while editing, on a small
// rounded square that brightens under the pointer.
class EditButton final : public QAbstractButton {
 public:
  explicit EditButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(22, 22);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    pointerCursor(this, true);
  }
  void setEditing(bool editing) {
    // An empty accessible name marks the first call, so the labels are set even when editing
    // equals the default false.
    if (editing == editing_ && !accessibleName().isEmpty()) return;
    editing_ = editing;
    const QString label = editing ? QStringLiteral("Cancel editing") : QStringLiteral("Edit and resend");
    setToolTip(label);
    setAccessibleName(label);
    update();
  }
  bool editing() const { return editing_; }

 protected:
  // Only presses inside the rounded square count; its cut corners do not.
  bool hitButton(const QPoint& pos) const override { return shape().contains(QPointF(pos)); }
  void enterEvent(QEnterEvent* e) override {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::white;
    fill.setAlphaF(hovered_ ? 0.16f : 0.07f);
    p.fillPath(shape(), fill);
    const QColor tint = hovered_ ? DS::Colors::textPrimary() : DS::Colors::textSecondary();
    // The cross is drawn smaller than the pen. Both are centred: the pen's offset is (22 - 14) / 2
    // = 4 on each axis.
    const int size = editing_ ? 11 : 14;
    const QPixmap icon = kestrinIconPixmap(editing_ ? QStringLiteral("xmark") : QStringLiteral("EditPen"), tint, size,
                                           devicePixelRatioF());
    p.drawPixmap(QRectF((width() - size) / 2.0, (height() - size) / 2.0, size, size), icon, QRectF(icon.rect()));
  }

 private:
  QPainterPath shape() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    return path;
  }
  bool editing_ = false;
  bool hovered_ = false;
};

}  // namespace

// A user entry: the steer mark, the text or its editor, and the edit button, on a rounded bubble.
class ConversationUserBubble final : public QWidget {
 public:
  explicit ConversationUserBubble(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(14, 11, 14, 11);
    layout_->setSpacing(8);
    layout_->setAlignment(Qt::AlignTop);
    steer_ = symbolLabel(QStringLiteral("arrow.turn.down.right"), DS::Colors::textTertiary(), 12, this);
    // The mark's top lines up with the first line of the text beside it.
    auto* steerBox = new QVBoxLayout();
    steerBox->setContentsMargins(0, 5, 0, 0);
    steerBox->addWidget(steer_);
    steerBox->addStretch(1);
    layout_->addLayout(steerBox);
    body_ = textLabel({}, 15, KestrinFontWeight::regular, DS::Colors::textPrimary(), this);
    body_->setSelectable(true);
    body_->setMinimumHeight(22);
    layout_->addWidget(body_, 1, Qt::AlignTop);
  }

  // Null while editing, since the label is then hidden behind the editor.
  QLabel* body() const { return editor_ ? nullptr : body_; }
  KestrinGrowingTextEdit* editor() const { return editor_; }
  EditButton* editButton() const { return edit_; }
  bool showsSteerMark() const { return !steer_->isHidden(); }

  // Shows the entry as it stands; `editingText` is the editor's text while editing.
  void update(const ConversationEntry& entry, bool editable, bool editing, const QString& editingText,
              KestrinToolbarView& view) {
    const UserEntryBody parts = userEntryBody(entry.text);
    steer_->setVisible(parts.steered);
    // The label is set again only when its text differs, which keeps the user's selection and
    // spares a relayout.
    if (body_->text() != parts.body) setPlainLabelText(body_, parts.body);

    // There are three transitions: editing starts and the editor is made; editing goes on and the
    // view's text has changed elsewhere, so it is copied in; or editing ends and the editor is
    // removed.
    if (editing && !editor_) {
      editor_ = new KestrinGrowingTextEdit(1, 6, this);
      editor_->setFont(kestrinFont(15));
      setTextColor(editor_, DS::Colors::textPrimary());
      editor_->setTextKeepingEnd(editingText);
      // The editor is inserted at the label's index, so it takes the label's place ahead of the
      // edit button.
      layout_->insertWidget(layout_->indexOf(body_), editor_, 1, Qt::AlignTop);
      body_->hide();
      // Each keystroke hands the text to the view. The next update then brings back the same
      // editingText, so the second branch leaves the user's own typing alone.
      QObject::connect(editor_, &QPlainTextEdit::textChanged, editor_,
                       [e = editor_, v = &view] { v->setEditingText(e->toPlainText()); });
      QObject::connect(editor_, &KestrinGrowingTextEdit::submitted, editor_,
                       [v = &view] { deferredAction(v, [v] { v->submitEdit(); }); });
      QObject::connect(editor_, &KestrinGrowingTextEdit::exited, editor_,
                       [v = &view] { deferredAction(v, [v] { v->cancelEdit(); }); });
      editor_->show();
    } else if (editing && editor_->toPlainText() != editingText) {
      editor_->setTextKeepingEnd(editingText);
    } else if (!editing && editor_) {
      // deleteLater rather than delete, as the editor may still be on the stack of a signal that
      // led to this update.
      layout_->removeWidget(editor_);
      editor_->hide();
      editor_->deleteLater();
      editor_ = nullptr;
      body_->show();
    }

    if (editable && !edit_) {
      edit_ = new EditButton(this);
      layout_->addWidget(edit_, 0, Qt::AlignTop);
      // The entry, its body and the editing state are copied at the time of the click, so the
      // deferred action acts on what was shown even if a later update replaces entry_ before it
      // runs.
      QObject::connect(edit_, &QAbstractButton::clicked, edit_, [this, v = &view] {
        const bool wasEditing = edit_->editing();
        const ConversationEntry entry = entry_;
        const QString body = userEntryBody(entry.text).body;
        deferredAction(v, [v, wasEditing, entry, body] {
          if (wasEditing) {
            v->cancelEdit();
          } else {
            v->beginEdit(entry, body);
          }
        });
      });
      edit_->show();
    } else if (!editable && edit_) {
      layout_->removeWidget(edit_);
      edit_->hide();
      edit_->deleteLater();
      edit_ = nullptr;
    }
    // The button's icon and labels follow the editing state on every update.
    if (edit_) edit_->setEditing(editing);
    // entry_ is what the edit button's click handler reads.
    entry_ = entry;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(path, DS::Colors::islandUserBubble());
  }

 private:
  QHBoxLayout* layout_ = nullptr;
  QLabel* steer_ = nullptr;
  KestrinWrappedLabel* body_ = nullptr;
  KestrinGrowingTextEdit* editor_ = nullptr;
  EditButton* edit_ = nullptr;
  ConversationEntry entry_;
};

// An assistant entry: its text, one selectable label per line, stacked by hand. Text streamed
// onto the end changes only the last line's label; the lines above keep their label, their
// measured height and their place, so a long answer costs no more per change than a short one.
class ConversationAnswer final : public QWidget {
 public:
  static constexpr int kPadding = 4;

  explicit ConversationAnswer(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With height-for-width, the column asks for this row's height at its actual width, since
    // wrapped lines grow taller as the row narrows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The rounded-up line spacing of the body font is the least height a line gets, so an empty
    // line still takes up a line.
    lineHeight_ = qCeil(QFontMetricsF(kestrinFont(15)).lineSpacing());
  }

  const QString& text() const { return text_; }
  const std::vector<QLabel*>& lines() const { return lines_; }

  void setText(const QString& text) {
    if (text == text_) return;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Text added at the end leaves every line but the last one as it was.
    std::size_t from = 0;
    if (text.startsWith(text_) && !lines_.empty()) from = lines_.size() - 1;
    // A shorter or replaced text drops its surplus labels first, then any chunks the remaining
    // lines no longer need: 50 lines keep (50 + 47) / 48 = 2 chunks.
    while (lines_.size() > static_cast<std::size_t>(lines.size())) {
      delete lines_.back();
      lines_.pop_back();
    }
    while (chunks_.size() > (lines_.size() + kChunk - 1) / kChunk) {
      delete chunks_.back();
      chunks_.pop_back();
    }
    for (std::size_t i = from; i < static_cast<std::size_t>(lines.size()); ++i) {
      const QString& line = lines[static_cast<qsizetype>(i)];
      if (i < lines_.size()) {
        if (lines_[i]->text() != line) setPlainLabelText(lines_[i], line);
        continue;
      }
      // Line i lives in chunk i / kChunk, so a chunk is made when the first line of that chunk is
      // added.
      if (i / kChunk >= chunks_.size()) {
        auto* chunk = new QWidget(this);
        chunk->show();
        chunks_.push_back(chunk);
      }
      KestrinWrappedLabel* label =
          textLabel(line, 15, KestrinFontWeight::regular, DS::Colors::textPrimary(), chunks_[i / kChunk]);
      label->setSelectable(true);
      label->show();
      lines_.push_back(label);
    }
    text_ = text;
    // Lowering dirtyFrom_ makes the next measure start at the first line that may have changed.
    dirtyFrom_ = std::min(dirtyFrom_, from);
    placeLines();
    // The row's height may have changed, so the column is told to ask again.
    updateGeometry();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    measure(width);
    return total_;
  }
  QSize sizeHint() const override {
    // Before the row has been given a width, 400 is assumed.
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
  }
  // A zero minimum lets the column shrink the row below its hint.
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void resizeEvent(QResizeEvent*) override { placeLines(); }

 private:
  // Heights and tops of the lines at `width`, measured again from the first changed line.
  void measure(int width) const {
    // A new width changes how every line wraps, so all heights are measured again.
    if (width != measuredWidth_) {
      measuredWidth_ = width;
      dirtyFrom_ = 0;
    }
    const std::size_t n = lines_.size();
    heights_.resize(n);
    tops_.resize(n);
    // The width inside the padding, at least 1: a width of 6 gives 1.
    const int inner = std::max(width - 2 * kPadding, 1);
    for (std::size_t i = dirtyFrom_; i < n; ++i) {
      // An empty line keeps the height of one.
      heights_[i] = std::max(lines_[i]->heightForWidth(inner), lineHeight_);
      // Each top is the sum of the heights above it. Starting at dirtyFrom_ relies on the tops
      // above it still being right.
      tops_[i] = i == 0 ? 0 : tops_[i - 1] + heights_[i - 1];
    }
    // Lines measured anew must also be placed anew.
    placedFrom_ = std::min(placedFrom_, dirtyFrom_);
    dirtyFrom_ = n;
    // For heights 18 and 36, tops are 0 and 18, and total_ is 54.
    total_ = n == 0 ? 0 : tops_[n - 1] + heights_[n - 1];
  }

  void placeLines() {
    // A width change moves every line and chunk.
    if (width() != placedWidth_) {
      placedWidth_ = width();
      placedFrom_ = 0;
    }
    // Measuring first makes tops_ and heights_ current for the lines about to be placed.
    measure(width());
    const int inner = std::max(width() - 2 * kPadding, 1);
    // Lines sit in chunks of kChunk, so that drawing a part of a long answer looks through a few
    // chunks and their lines rather than through every line.
    for (std::size_t i = placedFrom_; i < lines_.size(); ++i)
      lines_[i]->setGeometry(kPadding, tops_[i] - tops_[i / kChunk * kChunk], inner, heights_[i]);
    // Only chunks from the one holding placedFrom_ onward are resized, each spanning from its
    // first line's top to its last line's bottom.
    for (std::size_t c = placedFrom_ / kChunk; c < chunks_.size(); ++c) {
      const std::size_t first = c * kChunk;
      // The last chunk may be partly filled, so its last index stops at the final line.
      const std::size_t last = std::min(first + kChunk, lines_.size()) - 1;
      chunks_[c]->setGeometry(0, tops_[first], width(), tops_[last] + heights_[last] - tops_[first]);
    }
    placedFrom_ = lines_.size();
  }

  static constexpr std::size_t kChunk = 48;
  std::vector<QLabel*> lines_;
  std::vector<QWidget*> chunks_;
  QString text_;
  int lineHeight_ = 18;
  mutable int measuredWidth_ = -1;
  mutable std::size_t dirtyFrom_ = 0;
  mutable std::size_t placedFrom_ = 0;
  mutable std::vector<int> heights_;
  mutable std::vector<int> tops_;
  mutable int total_ = 0;
  int placedWidth_ = -1;
};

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
  guidanceSymbol_ = symbolLabel(QStringLiteral("waveform"), DS::Colors::textSecondary(), 26, guidance_);
  guide->addWidget(guidanceSymbol_, 0, Qt::AlignHCenter);
  auto* start = textLabel(QStringLiteral("Speak or type to get started."), 13, KestrinFontWeight::medium,
                          DS::Colors::textPrimary(), guidance_);
  start->setAlignment(Qt::AlignHCenter);
  guide->addWidget(start);
  auto* steer = textLabel(QStringLiteral("Speak or type while Kestrin is working to steer the task."), 11,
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
  line->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), DS::SystemColors::orange(), 12, notice_),
                  0, Qt::AlignTop);
  noticeLabel_ = textLabel({}, 12, KestrinFontWeight::medium, DS::Colors::textPrimary(), notice_);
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
  // The corner radius is half the font height plus the 5px top and bottom padding, which makes the
  // button a pill: a font height of 14 gives a radius of 12.
  openSettings_->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:%3px;"
                                              "padding:5px 9px;}")
                                   .arg(cssColor(DS::Colors::textPrimary()), cssColor(DS::Colors::islandRaised()))
                                   .arg(qRound((QFontMetricsF(openSettings_->font()).height() + 10) / 2)));
  notice->addWidget(openSettings_, 0, Qt::AlignHCenter);
  empty->addWidget(notice_);
  empty->addStretch(1);
  connect(openSettings_, &QPushButton::clicked, this, [this] {
    // The action is copied into the deferred call; an empty one does nothing.
    deferredAction(this, [open = actions_.openSettings] {
      if (open) open();
    });
  });

  // The conversation: a column of rows in a viewport that scrolls without indicators.
  viewport_ = new QWidget(this);
  viewport_->setObjectName(QStringLiteral("conversationViewport"));
  content_ = new QWidget(viewport_);
  column_ = new QVBoxLayout(content_);
  // The bottom padding sits below the last row; scrollToBottom leaves it out of view.
  column_->setContentsMargins(0, 0, 0, kBottomPadding);
  column_->setSpacing(kRowSpacing);
  column_->setAlignment(Qt::AlignTop);
  viewport_->hide();

  // The offset moves content_ up inside viewport_: 120.4 puts it at y = -120.
  offset_.setOnChange([this](double v) { content_->move(0, -static_cast<int>(std::lround(v))); });

  connect(&companion_, &KestrinCompanionModel::conversationChanged, this,
          &KestrinConversationArea::onConversationChanged);
  connect(&companion_, &KestrinCompanionModel::assistantTurnActiveChanged, this, &KestrinConversationArea::sync);
  connect(&companion_, &KestrinCompanionModel::permissionsChanged, this, &KestrinConversationArea::syncEmptyState);
  connect(&view_, &KestrinToolbarView::textEditingChanged, this, &KestrinConversationArea::sync);
  // Seeding lastLog_ keeps a first conversationChanged that brings no change from scrolling.
  lastLog_ = companion_.conversationLog();
  sync();
  syncEmptyState();
}

// The callback captures this, so it is cleared before the area is torn down and nothing can call
// it on a destroyed widget.
KestrinConversationArea::~KestrinConversationArea() { offset_.setOnChange({}); }

bool KestrinConversationArea::showsEmptyState() const { return !emptyState_->isHidden(); }

QWidget* KestrinConversationArea::permissionNotice() const { return notice_->isHidden() ? nullptr : notice_; }

std::vector<QWidget*> KestrinConversationArea::rows() const {
  std::vector<QWidget*> out;
  // Rows are listed in display order, as order_ holds them.
  for (const QUuid& id : order_) out.push_back(rows_.value(id));
  return out;
}

QWidget* KestrinConversationArea::row(const QUuid& id) const { return rows_.value(id); }

QLabel* KestrinConversationArea::rowLabel(const QUuid& id) const {
  QWidget* w = rows_.value(id);
  // The bubble's label, which is null while editing, or the last line label of an answer.
  if (auto* bubble = dynamic_cast<ConversationUserBubble*>(w)) return bubble->body();
  if (auto* answer = dynamic_cast<ConversationAnswer*>(w); answer && !answer->lines().empty())
    return answer->lines().back();
  return nullptr;
}

QString KestrinConversationArea::rowText(const QUuid& id) const {
  QWidget* w = rows_.value(id);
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

// The first bubble found with an open editor.
KestrinGrowingTextEdit* KestrinConversationArea::editor() const {
  for (QWidget* w : rows_) {
    if (auto* bubble = dynamic_cast<ConversationUserBubble*>(w); bubble && bubble->editor()) return bubble->editor();
  }
  return nullptr;
}

QRect KestrinConversationArea::viewportRect() const { return viewport_->geometry(); }

int KestrinConversationArea::lastRowBottom() const {
  if (order_.empty()) return viewport_->y();
  QWidget* last = rows_.value(order_.back());
  // The bottom in the area's coordinates: content_->y() is negative while scrolled, and the + 1 is
  // needed because QRect::bottom() is inclusive.
  return viewport_->y() + content_->y() + last->geometry().bottom() + 1;
}

// Content 900 tall in an area 300 tall can scroll by 600; content that fits gives 0.
double KestrinConversationArea::maximumScrollOffset() const { return std::max(0, content_->height() - height()); }

void KestrinConversationArea::onConversationChanged() {
  sync();
  // Only a real change follows the newest text: an appended entry, streamed text, a cleared log.
  const std::vector<ConversationEntry>& log = companion_.conversationLog();
  // conversationChanged can come without a change, so the whole log is compared with the copy kept
  // last time.
  if (log == lastLog_) return;
  lastLog_ = log;
  // A cleared log has nothing to follow, so it is not scrolled.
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
  // Only the latest exchange of the log gets rows, not the whole conversation.
  const std::vector<ConversationEntry> shown = KestrinToolbarView::latestExchange(companion_.conversationLog());
  std::vector<QUuid> ids;
  ids.reserve(shown.size());
  for (const ConversationEntry& e : shown) ids.push_back(e.id);

  // Rows of entries no longer shown go.
  for (auto it = rows_.begin(); it != rows_.end();) {
    // A row whose id is no longer shown leaves the column and is deleted later, as a signal from
    // it may still be running.
    if (std::find(ids.begin(), ids.end(), it.key()) == ids.end()) {
      column_->removeWidget(it.value());
      it.value()->hide();
      it.value()->deleteLater();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }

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
      // Here w is null or a bubble, by the check above; the same holds for the answer cast in the
      // else branch.
      auto* bubble = static_cast<ConversationUserBubble*>(w);
      if (!bubble) {
        bubble = new ConversationUserBubble(content_);
        rows_.insert(e.id, bubble);
      }
      // The view decides which entry is being edited and holds the editing text.
      const bool editing = view_.editingEntryID() == e.id;
      bubble->update(e, isEntryEditable(e.id, editable, turnActive), editing, view_.editingText(), view_);
    } else {
      auto* answer = static_cast<ConversationAnswer*>(w);
      if (!answer) {
        answer = new ConversationAnswer(content_);
        rows_.insert(e.id, answer);
      }
      answer->setText(e.text);
    }
  }

  // When the id order changes, all rows leave the column and come back in the new order. Each row
  // is shown, since a new row starts hidden.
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
  // Layout runs on every sync, as streamed text changes heights without changing the order.
  layoutContent();
}

void KestrinConversationArea::syncEmptyState() {
  const bool granted = companion_.allPermissionsGranted();
  notice_->setVisible(!granted);
  if (!granted) {
    setPlainLabelText(noticeLabel_, permissionNoticeText(companion_.missingPermissionNames()));
    // setGraphicsEffect replaces and deletes any earlier effect, so repeated calls do not pile up
    // effects.
    auto* dim = new QGraphicsOpacityEffect(guidance_);
    dim->setOpacity(0.35);
    guidance_->setGraphicsEffect(dim);
  } else {
    guidance_->setGraphicsEffect(nullptr);
  }
  fitEmptyState();
}

void KestrinConversationArea::fitEmptyState() {
  // Where the guidance and the notice do not both fit, the notice keeps its room and the dimmed
  // guidance is shortened to its first line.
  guidanceSymbol_->setVisible(true);
  guidanceSteer_->setVisible(true);
  QLayout* column = emptyState_->layout();
  // Activating the layout makes its size hints current before they are compared.
  column->activate();
  const auto needed = [&] {
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width()) : column->totalSizeHint().height();
  };
  // The guidance is shortened only while the notice is shown and the whole column is taller than
  // the area.
  if (!notice_->isHidden() && needed() > height()) {
    guidanceSymbol_->setVisible(false);
    guidanceSteer_->setVisible(false);
  }
}

void KestrinConversationArea::syncFocus() {
  const std::optional<PanelField> field = view_.focusedField();
  // Only an editor field is restored: the editor can be made again by sync, and this hands focus
  // to the new one.
  if (!field || field->kind != PanelField::Kind::editor) return;
  auto* bubble = dynamic_cast<ConversationUserBubble*>(rows_.value(field->entryID));
  if (bubble && bubble->editor() && !bubble->editor()->hasFocus()) bubble->editor()->setFocus(Qt::OtherFocusReason);
}

void KestrinConversationArea::layoutContent() {
  const int w = width();
  // Height-for-width makes the content as tall as its rows wrap at the area's width.
  const int h = column_->hasHeightForWidth() ? column_->totalHeightForWidth(w) : column_->totalSizeHint().height();
  content_->resize(w, h);
  // A row inside a hidden panel is laid out now, not when it shows.
  column_->activate();
  column_->setGeometry(QRect(0, 0, w, h));
  // While a scroll animates, its target is the value that is clamped to the new maximum, not the
  // position it has reached.
  setOffset(std::min(offset_.isAnimating() ? offset_.target() : offset_.value(), maximumScrollOffset()));
}

void KestrinConversationArea::scrollToTop() { offset_.set(0); }

void KestrinConversationArea::scrollToBottom() {
  // A hidden panel does not follow the text: it shows again from the top (scrollToTop).
  if (order_.empty() || !isVisibleTo(window())) return;
  const double target =
      std::clamp(static_cast<double>(content_->height() - kBottomPadding - height()), 0.0, maximumScrollOffset());
  // A scroll already headed for this target, or already resting there, is not restarted.
  if (offset_.isAnimating() && offset_.target() == target) return;
  if (!offset_.isAnimating() && offset_.value() == target) return;
  offset_.animateTo(target, KestrinAnimations::easeOut(kScrollSeconds));
}

void KestrinConversationArea::setOffset(double offset) {
  // The clamp keeps the offset inside the content even when the content has shrunk.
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
  // The empty state and the viewport each fill the whole area, and only one of them is visible.
  emptyState_->setGeometry(rect());
  viewport_->setGeometry(rect());
  // A new size can change whether the notice and the full guidance both fit.
  fitEmptyState();
  layoutContent();
}

void KestrinConversationArea::wheelEvent(QWheelEvent* event) {
  // Ignored, the event goes on to the parent.
  if (showsEmptyState()) return event->ignore();
  // A touchpad's pixel delta is used as given; a wheel's angle delta is halved, so a standard
  // notch of 120 scrolls 60 pixels.
  const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 2.0;
  // Wheel scrolling jumps without animation; scrolling up gives a positive delta, which lowers the
  // offset.
  offset_.set(std::clamp(offset_.value() - delta, 0.0, maximumScrollOffset()));
  event->accept();
}

}  // namespace kestrin
