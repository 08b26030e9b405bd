#pragma once
// Screens and a pointer set by the test.

#include <vector>

#include "ui/KestrinScreenProvider.h"

namespace kestrin::test {

class FakeScreenProvider final : public KestrinScreenProviding {
 public:
  std::vector<KestrinScreenInfo> screenList;
  QPointF pointer;

  std::vector<KestrinScreenInfo> screens() const override { return screenList; }
  QPointF pointerPosition() const override { return pointer; }

  // A screen without a camera housing.
  static KestrinScreenInfo plain(QString name, QRectF frame) {
    KestrinScreenInfo s;
    s.name = std::move(name);
    s.frame = frame;
    return s;
  }
  // A screen with a housing: areas of the given widths beside it, and its top inset.
  static KestrinScreenInfo notched(QString name, QRectF frame, double leftWidth, double rightWidth, double safeAreaTop) {
    KestrinScreenInfo s = plain(std::move(name), frame);
    s.safeAreaTop = safeAreaTop;
    s.auxiliaryTopLeftArea = QRectF(frame.left(), frame.top(), leftWidth, safeAreaTop);
    s.auxiliaryTopRightArea = QRectF(frame.right() - rightWidth, frame.top(), rightWidth, safeAreaTop);
    return s;
  }
};

}  // namespace kestrin::test
