#pragma once
// The pieces the settings content and the permission rows are built from: the panel's button in
// its three kinds, the permission rows' "Grant" button, a switch, the rounded row background, a
// titled section, and the row's icon and text looks.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/windows/WindowContentStyle.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kestrin {

enum class PanelButtonKind { primary, secondary, small };

// A button of the settings content. primary and secondary stretch to the width they are given
// (two side by side share a row); small keeps its own width. Drawn at opacity 0.45 while
// disabled, 0.82 while pressed. The pointing hand shows over it while it is enabled.
class PanelButton final : public QAbstractButton {
  Q_OBJECT
 public:
  PanelButton(const QString& title, PanelButtonKind kind, const QString& iconName = {}, QWidget* parent = nullptr);

  PanelButtonKind kind() const { return kind_; }
  QColor foregroundColor() const;
  QColor fillColor() const;
  // 0.45 disabled, 0.82 pressed, else 1.
  double drawnOpacity() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont labelFont() const;
  PanelButtonKind kind_;
  QString iconName_;
};

// The permission rows' accent "Grant" button.
class PermissionRowButton final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PermissionRowButton(const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  double drawnOpacity() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
};

// An on/off switch: a capsule with a knob, the accent colour when on.
class PanelSwitch final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PanelSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {32, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A row: rounded corners (radius 10), black at 0.12 with a white hairline at 0.1, padding 8.
class PanelRow final : public QWidget {
  Q_OBJECT
 public:
  // spacing: between the row's elements.
  explicit PanelRow(int spacing = 10, QWidget* parent = nullptr);
  QHBoxLayout* rowLayout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* layout_;
};

// The row's icon: 12 pixels in an 18-wide frame.
QLabel* makeRowIcon(const QString& name, const QColor& tint, QWidget* parent = nullptr);
// Repaints an icon made by makeRowIcon in another tint.
void setRowIconTint(QLabel* icon, const QString& name, const QColor& tint);
// A label of plain text in the interface font.
QLabel* makePanelLabel(const QString& text, double pixelSize, int weight, const QColor& color,
                       QWidget* parent = nullptr);
// A section: its title in capitals (10 semibold, secondary) over the content, spacing 6.
QWidget* makePanelSection(const QString& title, QWidget* content, QWidget* parent = nullptr);

}  // namespace kestrin
