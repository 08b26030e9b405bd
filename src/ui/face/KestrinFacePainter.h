#pragma once
// Draws one frame of the face: eyes, mouth and, when questioning, a raised brow and a "?".
// Everything is in the face's own points, a 54 x 26 box; the caller scales the painter.

#include <QColor>
#include <QImage>
#include <QPainter>

#include "ui/face/KestrinFaceAnimator.h"

namespace kestrin::KestrinFacePainter {

using Frame = KestrinFaceAnimator::Frame;

// The colour every stroke and fill of the expression takes.
QColor tint(KestrinFaceExpression expression);

// Paints the frame into the box (0, 0, 54, 26) of the painter's current coordinates.
void paint(QPainter& painter, const Frame& frame);

// The face as its own layer: an image of 54 x 26 points at pixelsPerPoint, transparent where
// nothing is drawn, painted once and then laid over what is behind it as a whole.
QImage renderLayer(const Frame& frame, double pixelsPerPoint);

// The layer laid over a plain background (for pictures of the face and for comparing them).
QImage renderOver(const Frame& frame, double pixelsPerPoint, const QColor& background);

}  // namespace kestrin::KestrinFacePainter
