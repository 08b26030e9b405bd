#pragma once
// The running version in the settings header, in a capsule: 10 semibold, secondary, with white
// at 0.1 behind it.

#include <QLabel>

namespace kestrin {

class VersionPill final : public QLabel {
 public:
  explicit VersionPill(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrin
