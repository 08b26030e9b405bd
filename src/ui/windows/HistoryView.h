#pragma once
// The history window's content: every record of the history file, oldest first, each with who
// spoke, the timestamp exactly as stored and the text shown as the characters it holds; "Clear
// History" at the bottom deletes the file. It reads the file each time it is shown and after each
// clear, and does not watch it in between. Read and delete errors show as an empty list.

#include <QWidget>
#include <vector>

#include "core/stores/ConversationHistoryRecord.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace kestrin {

class ConversationHistoryStore;

class HistoryView final : public QWidget {
  Q_OBJECT
 public:
  // Rows are made this many at a time as the list scrolls towards its end.
  static constexpr int kRowsPerBatch = 40;

  explicit HistoryView(ConversationHistoryStore& store, QWidget* parent = nullptr);

  // Reads the file again; an unreadable file reads as no records.
  void reload();
  const std::vector<ConversationHistoryRecord>& records() const { return records_; }
  // "You" for "user", "Kestrin" for "assistant", else the role itself.
  static QString roleLabel(const QString& role);

  QPushButton* clearButton() const { return clearButton_; }
  QLabel* emptyLabel() const { return emptyLabel_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The rows made so far, in list order.
  int rowsBuilt() const { return rowsBuilt_; }
  QWidget* row(int index) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildRows();
  void buildMoreRows();
  QWidget* historyRow(const ConversationHistoryRecord& record);

  ConversationHistoryStore& store_;
  std::vector<ConversationHistoryRecord> records_;
  QStackedLayout* content_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  int rowsBuilt_ = 0;
};

}  // namespace kestrin
