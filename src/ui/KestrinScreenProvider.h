#pragma once
// The screens the island can be placed on, as the geometry needs them: each screen's frame, the
// inset a camera housing takes from its top, and the areas beside such a housing. Linux screens
// have no housing, so the real provider reports an inset of 0 and no areas, and the island takes
// its no-notch size. Frames are in Qt's desktop coordinates: the origin at the top left of the
// primary screen, y growing downwards, in device-independent pixels.

#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

namespace kestrin {

struct KestrinScreenInfo {
  QString name;
  QRectF frame;
  double safeAreaTop = 0;
  std::optional<QRectF> auxiliaryTopLeftArea;
  std::optional<QRectF> auxiliaryTopRightArea;
  double devicePixelRatio = 1;
  bool operator==(const KestrinScreenInfo&) const = default;
};

class KestrinScreenProviding {
 public:
  virtual ~KestrinScreenProviding() = default;
  // Every screen, the primary one first.
  virtual std::vector<KestrinScreenInfo> screens() const = 0;
  virtual QPointF pointerPosition() const = 0;

  // The first screen whose frame holds the pointer; else the primary screen; nothing when there
  // is no screen at all.
  std::optional<KestrinScreenInfo> screenContainingPointer() const;
};

// The screens Qt knows (QScreen), the pointer where QCursor says.
class KestrinQtScreenProvider final : public KestrinScreenProviding {
 public:
  std::vector<KestrinScreenInfo> screens() const override;
  QPointF pointerPosition() const override;
};

}  // namespace kestrin
