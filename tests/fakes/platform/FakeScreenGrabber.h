#pragma once
// A screen set by the test: its monitors and pointer, and a grab that paints each monitor in its
// own colour. Counts the reads and keeps the areas asked for.

#include <QColor>
#include <vector>

#include "platform/display/ScreenGrabbing.h"

namespace kestrin::test {

class FakeScreenGrabber final : public ScreenGrabbing {
 public:
  ScreenLayout layout;
  // When set, a grab fails with it.
  std::optional<ScreenGrab> failure;
  std::vector<QRect> grabbedAreas;
  int layoutReads = 0;

  // The colour a grab of the monitor at index paints.
  static QColor colourOf(std::size_t index) {
    static const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    return colours[index % 4];
  }

  Task<ScreenLayout> readLayout(std::stop_token) override {
    ++layoutReads;
    co_return layout;
  }

  Task<ScreenGrab> grabWithoutOwnWindows(QRect area, std::stop_token) override {
    grabbedAreas.push_back(area);
    if (failure) co_return *failure;
    ScreenGrab grab;
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    for (std::size_t i = 0; i < layout.monitors.size(); ++i)
      if (layout.monitors[i].geometry == area) image.fill(colourOf(i));
    grab.image = std::move(image);
    co_return grab;
  }
};

}  // namespace kestrin::test
