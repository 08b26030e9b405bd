#pragma once
// The panel's bottom section: a one-to-four-line text field in a capsule, where the user types a
// request (or, while a turn runs, text that steers it) and sends it with Return or the send
// button. While a turn runs, Stop takes the send button's place. The empty field shows a reminder
// of the hold-to-talk shortcut with its keys drawn as key caps. The text is the toolbar view's
// state, so it outlives the panel; the field takes the keyboard only through the view
// (beginTextEditing) and gives it back after sending or leaving.

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace kestrin {

class KestrinCompanionModel;
class KestrinGrowingTextEdit;
class KestrinToolbarView;

enum class ComposerButton { none, send, stop };

// Stop while a run can be stopped; otherwise Send while the text is not blank; otherwise none.
ComposerButton composerButton(bool canStopCurrentRun, const QString& composerText);
// The placeholder shows only while the text is exactly empty (spaces hide it).
inline bool showsComposerPlaceholder(const QString& composerText) { return composerText.isEmpty(); }
// The words on the placeholder's key caps: the command shortcut's keys, left to right.
QStringList composerKeyCapLabels();

class KestrinComposer final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinimumLines = 1;
  static constexpr int kMaximumLines = 4;
  static constexpr int kMinimumFieldHeight = 20;

  KestrinComposer(KestrinCompanionModel& companion, KestrinToolbarView& view, QWidget* parent = nullptr);

  KestrinGrowingTextEdit* editor() const { return editor_; }
  // Null while hidden.
  QWidget* placeholder() const;
  QAbstractButton* sendButton() const;
  QAbstractButton* stopButton() const;
  ComposerButton shownButton() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void placePlaceholder();

  KestrinCompanionModel& companion_;
  KestrinToolbarView& view_;
  KestrinGrowingTextEdit* editor_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QAbstractButton* send_ = nullptr;
  QAbstractButton* stop_ = nullptr;
  bool pressed_ = false;
};

}  // namespace kestrin
