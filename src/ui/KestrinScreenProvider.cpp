/*
 * Picks the screen under the pointer from any provider's list, and builds that list and the
 * pointer position from Qt for the real provider. The base method uses only screens() and
 * pointerPosition(), so any provider can supply both.
 */
#include "ui/KestrinScreenProvider.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace kestrin {

std::optional<KestrinScreenInfo> KestrinScreenProviding::screenContainingPointer() const {
  const std::vector<KestrinScreenInfo> all = screens();
  if (all.empty()) return std::nullopt;
  const QPointF p = pointerPosition();
  for (const KestrinScreenInfo& s : all) {
    // Half-open, as pixels are: the pointer on the right edge of one screen is on the next.
    if (p.x() >= s.frame.left() && p.x() < s.frame.left() + s.frame.width() && p.y() >= s.frame.top() &&
        p.y() < s.frame.top() + s.frame.height()) {
      return s;
    }
  }
  // A pointer outside every frame, such as in a gap between screens of different sizes, falls back
  // to the first entry, which screens() puts primary.
  return all.front();
}

std::vector<KestrinScreenInfo> KestrinQtScreenProvider::screens() const {
  std::vector<KestrinScreenInfo> result;
  QScreen* primary = QGuiApplication::primaryScreen();
  auto add = [&result](QScreen* s) {
    KestrinScreenInfo info;
    info.name = s->name();
    info.frame = QRectF(s->geometry());
    info.devicePixelRatio = s->devicePixelRatio();
    result.push_back(info);
  };
  // The primary screen goes in first and is skipped in the loop, so it leads the list exactly
  // once; safeAreaTop and the auxiliary areas keep their defaults of 0 and none.
  if (primary) add(primary);
  for (QScreen* s : QGuiApplication::screens()) {
    if (s != primary) add(s);
  }
  return result;
}

QPointF KestrinQtScreenProvider::pointerPosition() const { return QPointF(QCursor::pos()); }

}  // namespace kestrin
