#include "ui/overlay/DictationHUD.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/island/KestrinIslandWindow.h"

namespace kestrin {

namespace {

constexpr int horizontalInset = 12;
constexpr int verticalInset = 8;
constexpr double cornerRadius = 8;

QFont toastFont() { return kestrinFont(13, KestrinFontWeight::medium); }

std::optional<QRect> primaryScreenVisibleFrame() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return screen->availableGeometry();
}

QPainterPath toastShape(QSize size) {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), cornerRadius, cornerRadius);
  return path;
}

}  // namespace

// The toast's face: a rounded plate with a thin border and one line of text, never wrapped or cut.
class DictationToastView final : public QWidget {
 public:
  explicit DictationToastView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  // Sets the text and gives the plate's size: the text's own, in whole pixels, with the insets.
  QSize setText(const QString& text) {
    text_ = text;
    // One line: line breaks are shown as spaces, so what is measured is what is drawn.
    line_ = text;
    for (QChar& c : line_) {
      if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
        c = QLatin1Char(' ');
      }
    }
    const QFontMetricsF metrics(toastFont());
    textSize_ = QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(line_))),
                      static_cast<int>(std::ceil(metrics.height())));
    const QSize plate(textSize_.width() + 2 * horizontalInset, textSize_.height() + 2 * verticalInset);
    resize(plate);
    update();
    return plate;
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DS::Colors::borderSubtle(), 1));
    p.setBrush(DS::Colors::surface3());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    p.setFont(toastFont());
    p.setPen(DS::Colors::textPrimary());
    p.drawText(QRect(QPoint(horizontalInset, verticalInset), textSize_), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               line_);
  }

 private:
  QString text_;
  QString line_;
  QSize textSize_;
};

DictationHUD::DictationHUD() : DictationHUD(Options{}) {}

DictationHUD::DictationHUD(Options options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : Clock::system()) {
  if (!options_.mainScreenVisibleFrame) options_.mainScreenVisibleFrame = primaryScreenVisibleFrame;
}

DictationHUD::~DictationHUD() { cancelHide(); }

void DictationHUD::show(const QString& text, double durationSeconds) {
  // A queued call on this object: it runs after what is queued already, and not at all once the
  // toast is gone.
  QMetaObject::invokeMethod(
      this, [this, text, durationSeconds] { presentNow(text, durationSeconds); }, Qt::QueuedConnection);
}

void DictationHUD::hide() {
  cancelHide();
  if (panel_) panel_->hide();
}

QWidget* DictationHUD::panel() const { return panel_.get(); }

bool DictationHUD::isShown() const { return panel_ && panel_->isVisible(); }

QString DictationHUD::text() const { return view_ ? view_->text() : QString(); }

void DictationHUD::cancelHide() {
  if (hideTimer_) clock_.cancel(*hideTimer_);
  hideTimer_.reset();
}

void DictationHUD::makePanel() {
  panel_ = std::make_unique<KestrinIslandWindow>();
  panel_->setWindowTitle(QStringLiteral("Kestrin dictation"));
  panel_->setFocusPolicy(Qt::NoFocus);
  // Clicks go to whatever lies beneath; the toast is only read.
  panel_->setInputRegion(QRegion());
  view_ = new DictationToastView(panel_.get());
}

void DictationHUD::presentNow(const QString& text, double durationSeconds) {
  cancelHide();
  if (!panel_) makePanel();
  const QSize size = view_->setText(text);
  view_->move(0, 0);
  QRect frame(panel_->pos(), size);
  if (const auto visible = options_.mainScreenVisibleFrame()) {
    frame.moveLeft(static_cast<int>(std::lround(visible->x() + visible->width() / 2.0 - size.width() / 2.0)));
    frame.moveTop(visible->y() + visible->height() - bottomMargin - size.height());
  }
  // Cut to the plate where no compositor blends its rounded corners.
  panel_->setPaintedRegion(KestrinIslandWindow::regionOf(toastShape(size)));
  panel_->place(frame);
  // A time that is not a number of seconds hides at once; none is longer than a day.
  const double seconds = std::isfinite(durationSeconds) ? std::clamp(durationSeconds, 0.0, 86400.0) : 0.0;
  const auto delay = std::chrono::milliseconds(std::llround(seconds * 1000.0));
  hideTimer_ = clock_.schedule(delay, [this] {
    hideTimer_.reset();
    hide();
  });
}

}  // namespace kestrin
