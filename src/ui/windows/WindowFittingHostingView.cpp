#include "ui/windows/WindowFittingHostingView.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrin {

WindowFittingHostingView::WindowFittingHostingView(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The window's size is ours to set; the layout must not clamp it on its own.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->addWidget(content_);
}

QSize WindowFittingHostingView::fittingSize() const {
  QLayout* l = layout();
  const QSize hint = l->totalSizeHint();
  const int width = hint.width();
  const int height = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : hint.height();
  return {width, height};
}

bool WindowFittingHostingView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A content change posts a layout request up the parent chain; the fit follows each pass.
  if (event->type() == QEvent::LayoutRequest) scheduleWindowFit();
  return handled;
}

void WindowFittingHostingView::scheduleWindowFit() {
  if (fitScheduled_ || window() == this) return;
  fitScheduled_ = true;
  // Never resize the window from inside a layout pass: a later turn of the event loop does it,
  // and layout passes before then add nothing.
  QTimer::singleShot(0, this, [self = QPointer<WindowFittingHostingView>(this)] {
    if (!self) return;
    self->fitScheduled_ = false;
    self->fitWindowNow();
  });
}

void WindowFittingHostingView::fitWindowNow() {
  QWidget* win = window();
  if (win == this) return;
  const QSize fitting = fittingSize();
  if (fitting.width() <= 1 || fitting.height() <= 1) return;
  // Whole pixels: a difference is at least one, beyond the half-point tolerance.
  if (win->size() == fitting) return;
  const QPoint topLeft = win->pos();
  win->setFixedSize(fitting);
  win->move(topLeft);
}

}  // namespace kestrin
