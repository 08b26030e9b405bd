/*
 * Shows the stored conversation history as a scrolling column of rows, or a centred message when
 * there are no records. reload reads every record from the store into records_, and rebuildRows
 * then clears the column and builds the first batch. Further batches are built as the scroll
 * position nears the end of the rows built so far. The column layout always ends with one stretch
 * item, and rows are inserted just before it, so layout index i holds the row for records_[i]. The
 * clear button deletes through the store and then reloads.
 */
#include "ui/windows/HistoryView.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "core/stores/ConversationHistoryStore.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinText.h"
#include "ui/style/KestrinWrappedLabel.h"
#include "ui/windows/WindowContentStyle.h"

namespace kestrin {

HistoryView::HistoryView(ConversationHistoryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Stacks the empty-history label and the scroll area; rebuildRows picks which one is visible.
  content_ = new QStackedLayout();
  emptyLabel_ = new QLabel();
  setPlainLabelText(emptyLabel_, QStringLiteral("No conversation history yet"));
  emptyLabel_->setAlignment(Qt::AlignCenter);
  emptyLabel_->setFont(kestrinFont(13, KestrinFontWeight::medium));
  setLabelColor(emptyLabel_, DS::SystemColors::labelSecondary());
  content_->addWidget(emptyLabel_);

  scroll_ = new QScrollArea();
  scroll_->setObjectName(QStringLiteral("historyList"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_ = new QWidget();
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(16, 16, 16, 16);
  listLayout_->setSpacing(12);
  // The stretch keeps the rows packed at the top. It is always the last item, and rebuildRows
  // relies on that when it removes everything except it.
  listLayout_->addStretch(1);
  scroll_->setWidget(list_);
  scroll_->viewport()->setAutoFillBackground(false);
  content_->addWidget(scroll_);
  // More rows as the end of what is built comes into view.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Builds the next batch once the scroll value comes within one viewport height of the maximum.
    // For example, with a maximum of 2000 and a viewport 400 tall, any value of 1600 or more
    // builds more rows. The new rows raise the maximum, so the next batch waits for further
    // scrolling.
    if (value >= scroll_->verticalScrollBar()->maximum() - scroll_->viewport()->height()) buildMoreRows();
  });
  root->addLayout(content_, 1);

  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                             .arg(DS::SystemColors::separator().name(QColor::HexArgb)));
  root->addWidget(divider);

  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(12, 12, 12, 12);
  bar->addStretch(1);
  clearButton_ = new QPushButton(QStringLiteral("Clear History"));
  clearButton_->setFont(kestrinFont(13, KestrinFontWeight::regular));
  bar->addWidget(clearButton_);
  root->addLayout(bar);

  // No confirmation: the press returns first, then the file goes and the list is read again.
  connect(clearButton_, &QPushButton::clicked, this, [this] {
    // The result of clear is ignored. Whether the delete worked or not, reload shows whatever the
    // store reads afterwards.
    QTimer::singleShot(0, this, [this] {
      (void)store_.clear();
      reload();
    });
  });
}

QString HistoryView::roleLabel(const QString& role) {
  if (role == QLatin1String("user")) return QStringLiteral("You");
  if (role == QLatin1String("assistant")) return QStringLiteral("Kestrin");
  return role;
}

void HistoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Reads again on every show, so the list matches the file as it is when the window opens.
  reload();
}

void HistoryView::reload() {
  auto read = store_.readAll();
  // A failed read becomes an empty record list, so an unreadable file shows the empty message.
  records_ = read ? std::move(read).value() : std::vector<ConversationHistoryRecord>{};
  rebuildRows();
}

QWidget* HistoryView::row(int index) const {
  // Only built rows can be reached. An index that has a record but no row yet returns null.
  if (index < 0 || index >= rowsBuilt_) return nullptr;
  return listLayout_->itemAt(index)->widget();
}

void HistoryView::rebuildRows() {
  // Everything but the closing stretch goes.
  while (listLayout_->count() > 1) {
    QLayoutItem* item = listLayout_->takeAt(0);
    // Deleting the widget also deletes its child labels and layouts; the layout item itself is
    // deleted separately.
    delete item->widget();
    delete item;
  }
  rowsBuilt_ = 0;
  // The cast gives both branches of the conditional one pointer type.
  content_->setCurrentWidget(records_.empty() ? static_cast<QWidget*>(emptyLabel_) : scroll_);
  // Goes back to the top, so the first batch is the part that is seen.
  scroll_->verticalScrollBar()->setValue(0);
  buildMoreRows();
}

void HistoryView::buildMoreRows() {
  // Clamps to the record count. With 95 records, 0 built gives end 40, and 80 built gives end 95;
  // when all records are built, end equals rowsBuilt_ and nothing is added.
  const int end = std::min<int>(static_cast<int>(records_.size()), rowsBuilt_ + kRowsPerBatch);
  for (; rowsBuilt_ < end; ++rowsBuilt_) {
    // Inserting at rowsBuilt_ puts each row before the stretch and keeps the rows in record order,
    // oldest first.
    listLayout_->insertWidget(rowsBuilt_, historyRow(records_[static_cast<std::size_t>(rowsBuilt_)]));
  }
}

// Builds one row: a header with the role name and timestamp, then the text. Text from "user" uses
// the interface font, aligned right with a 34-pixel left inset; text from any other role is
// monospaced and aligned left.
QWidget* HistoryView::historyRow(const ConversationHistoryRecord& record) {
  auto* row = new QWidget();
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* role = new QLabel();
  role->setObjectName(QStringLiteral("role"));
  setPlainLabelText(role, roleLabel(record.role));
  role->setFont(kestrinFont(11, KestrinFontWeight::semibold));
  setLabelColor(role, DS::SystemColors::labelSecondary());
  auto* ts = new QLabel();
  ts->setObjectName(QStringLiteral("timestamp"));
  setPlainLabelText(ts, record.ts);  // as stored, never reformatted
  ts->setFont(monospacedFont(10, QFont::Medium));
  setLabelColor(ts, DS::SystemColors::labelTertiary());
  header->addWidget(role, 0, Qt::AlignVCenter);
  header->addWidget(ts, 0, Qt::AlignVCenter);
  header->addStretch(1);
  column->addLayout(header);

  // Wrapped inside a word too long for the line (a hash, a path, a token), so no row is wider
  // than the window.
  auto* text = new KestrinWrappedLabel();
  text->setObjectName(QStringLiteral("text"));
  setPlainLabelText(text, record.text);
  text->setSelectable(true);
  setLabelColor(text, DS::SystemColors::labelPrimary());
  // Only the exact role "user" is treated as the user's. Any other role, including an unknown one,
  // takes the left-aligned branch.
  if (record.role == QLatin1String("user")) {
    // The user's words sit at the right edge.
    text->setFont(kestrinFont(12, KestrinFontWeight::medium));
    text->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    line->addSpacing(34);
    line->addWidget(text, 1);
    column->addLayout(line);
  } else {
    text->setFont(monospacedFont(12, QFont::Light));
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(text);
  }
  return row;
}

}  // namespace kestrin
