#pragma once
// The permission rows: Microphone, Accessibility, Screen Recording, and Screen Content once
// Screen Recording is granted. A granted row reads "Granted"; a missing one offers "Grant". The
// rows never check a permission themselves: they show the companion's four flags, which its poll
// keeps current, and change when it announces them.

#include <QPointer>
#include <QWidget>
#include <array>

class QLabel;

namespace kestrin {

class KestrinSettingsModel;
class PanelRow;
class PermissionRowButton;
class WindowPositionManager;

class PermissionRowsView final : public QWidget {
  Q_OBJECT
 public:
  enum Row { microphone, accessibility, screenRecording, screenContent };

  // Both must outlive the view.
  PermissionRowsView(KestrinSettingsModel& companion, WindowPositionManager& permissions, QWidget* parent = nullptr);

  // For tests and the screenshots: the widgets of one row.
  PanelRow* row(Row r) const { return rows_[r].row; }
  PermissionRowButton* grantButton(Row r) const { return rows_[r].grant; }
  QLabel* grantedLabel(Row r) const { return rows_[r].granted; }
  bool isRowShown(Row r) const;

 signals:
  // An explanation of how to grant a permission was put on screen.
  void guidanceShown(const QString& title);

 private:
  struct RowWidgets {
    PanelRow* row = nullptr;
    QLabel* icon = nullptr;
    QString iconName;
    QLabel* granted = nullptr;
    PermissionRowButton* grant = nullptr;
  };

  void buildRow(Row r, const QString& title, const QString& iconName);
  void grant(Row r);
  void readCompanion();
  void showGuidance(const QString& title, const QString& text);

  KestrinSettingsModel& companion_;
  WindowPositionManager& permissions_;
  std::array<RowWidgets, 4> rows_;
};

}  // namespace kestrin
