#include "ui/windows/TitledWindowController.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/windows/WindowFittingHostingView.h"

namespace kestrin {

namespace {

// The window itself: announces its closing and moves when dragged by its background (a press
// that no control took).
class TitledWindow final : public QWidget {
 public:
  explicit TitledWindow(std::function<void()> onClose)
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::WindowMinimizeButtonHint),
        onClose_(std::move(onClose)) {
    // Kept when closed: the controller shows it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (onClose_) onClose_();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && windowHandle()) {
      windowHandle()->startSystemMove();
      event->accept();
      return;
    }
    QWidget::mousePressEvent(event);
  }

 private:
  std::function<void()> onClose_;
};

}  // namespace

TitledWindowController::TitledWindowController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

TitledWindowController::~TitledWindowController() { delete window_.data(); }

bool TitledWindowController::isWindowVisible() const { return window_ && window_->isVisible(); }

void TitledWindowController::makeWindow() {
  auto* win = new TitledWindow([this] { emit closed(); });
  win->setWindowTitle(options_.title);
  QWidget* content = options_.makeContent ? options_.makeContent() : nullptr;
  if (!content) content = new QWidget;
  content_ = content;
  auto* layout = new QVBoxLayout(win);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  if (options_.fitsContent) {
    host_ = new WindowFittingHostingView(content, win);
    layout->addWidget(host_);
    win->setFixedSize(host_->fittingSize().expandedTo(QSize(1, 1)));
  } else {
    layout->addWidget(content);
    win->setFixedSize(options_.fixedContentSize);
  }
  // Centred on the screen the pointer is on.
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()) ? QGuiApplication::screenAt(QCursor::pos())
                                                                   : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    win->move(area.center() - QPoint(win->width() / 2, win->height() / 2));
  }
  window_ = win;
}

void TitledWindowController::show() {
  if (!window_) makeWindow();
  // There is no Dock to join on this desktop: the window is simply shown, raised and focused.
  window_->show();
  window_->raise();
  window_->activateWindow();
  didShow();
  emit shown();
}

}  // namespace kestrin
