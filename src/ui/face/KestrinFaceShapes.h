#pragma once
// The outlines the face is drawn with, each a path in a given rectangle (y grows downward).

#include <QPainterPath>
#include <QRectF>

namespace kestrin::KestrinFaceShapes {

// A quadratic curve across the middle of r, its control point controlYOffset below the middle
// (negative: an arch).
QPainterPath eyeArc(const QRectF& r, double controlYOffset);
// An almost flat line that sags very slightly.
QPainterPath neutralMouth(const QRectF& r);
// The same, bending up a little.
QPainterPath thinkingMouth(const QRectF& r);
QPainterPath smile(const QRectF& r);
QPainterPath sadMouth(const QRectF& r);
// The open mouth of a listening face: an ellipse that grows with openness (clamped to 0...1).
QRectF listeningMouthEllipse(const QRectF& r, double openness);
QPainterPath listeningMouth(const QRectF& r, double openness);
// A capsule (a rectangle with fully rounded ends) of the given size centred on centre.
QPainterPath capsule(QPointF centre, double width, double height);

}  // namespace kestrin::KestrinFaceShapes
