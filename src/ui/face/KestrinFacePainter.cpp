/*
 * Paints a frame of the face with QPainter in the face's 54 x 26 point box: eyes first, then the
 * mouth, with a brow and a question mark added for the questioning face. All parts share one tint
 * chosen by the expression. Each part is placed relative to the box's centre and built from the
 * shape paths, with the frame's blink, look and openness moving the eyes and mouth. renderLayer
 * rasterises this into a transparent image at a chosen pixel density, and renderOver lays that
 * layer on a solid background.
 */
#include "ui/face/KestrinFacePainter.h"

#include <QPainterPath>
#include <cmath>

#include "ui/face/KestrinFaceShapes.h"
#include "ui/face/KestrinFaceStyle.h"

namespace kestrin::KestrinFacePainter {

namespace {

using E = KestrinFaceExpression;
namespace Shapes = KestrinFaceShapes;

// The box's centre, (27, 13); every offset below is measured from here.
const QPointF kCentre(KestrinFaceStyle::kFaceWidth / 2, KestrinFaceStyle::kFaceHeight / 2);
// The eyes of the neutral, working and listening faces close to this height in a blink.
constexpr double kBlinkHeight = 2;

// Round caps end each open curve in a half circle of the stroke's width.
QPen strokePen(const QColor& tint, double width) {
  QPen pen(tint, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

// The rectangle of the given size centred on centre.
QRectF frameAround(QPointF centre, double width, double height) {
  return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

// Filled shapes get no outline, so they cover exactly the path.
void fill(QPainter& p, const QPainterPath& path, const QColor& tint) {
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawPath(path);
}

void stroke(QPainter& p, const QPainterPath& path, const QColor& tint, double width) {
  p.setPen(strokePen(tint, width));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// Two equal eyes side by side, `gap` apart, their row centred at the box's centre plus offset.
struct EyeRow {
  double eyeWidth;
  double gap;
  QPointF offset;
  // Centres lie half the gap plus half an eye either side of the row's centre, leaving the inner
  // edges gap apart: width 8, gap 15, offset (0, -5) puts them at (15.5, 8) and (38.5, 8).
  QPointF left() const { return kCentre + offset - QPointF(gap / 2 + eyeWidth / 2, 0); }
  QPointF right() const { return kCentre + offset + QPointF(gap / 2 + eyeWidth / 2, 0); }
};

void paintEyes(QPainter& p, const Frame& f, const QColor& tint) {
  auto blinkingEyes = [&](double width, double openHeight, double gap, QPointF offset) {
    // Blends from the open height toward kBlinkHeight by blink: a neutral eye at blink 0.5 is 8 +
    // (2 - 8) * 0.5 = 5 points tall.
    const double height = openHeight + (kBlinkHeight - openHeight) * f.blink;
    const EyeRow row{width, gap, offset};
    fill(p, Shapes::capsule(row.left(), width, height), tint);
    fill(p, Shapes::capsule(row.right(), width, height), tint);
  };
  // Open strokes rather than fills; the sign of controlYOffset decides whether each eye sags
  // (thinking) or arches (happy).
  auto arcEyes = [&](double controlYOffset, double width, double height, double gap, QPointF offset) {
    const EyeRow row{width, gap, offset};
    for (QPointF c : {row.left(), row.right()})
      stroke(p, Shapes::eyeArc(frameAround(c, width, height), controlYOffset), tint, 2.2);
  };
  auto capsuleEyes = [&](double width, double height, double gap, QPointF offset) {
    const EyeRow row{width, gap, offset};
    fill(p, Shapes::capsule(row.left(), width, height), tint);
    fill(p, Shapes::capsule(row.right(), width, height), tint);
  };
  switch (f.expression) {
    case E::neutral: blinkingEyes(8, 8, 15, {0, -5}); break;
    // Only the working eyes follow lookOffset, sliding the whole row sideways by up to 2.6 points
    // either way.
    case E::working: blinkingEyes(8, 8, 15, {f.lookOffset, -5}); break;
    case E::listening: blinkingEyes(9, 10, 14, {0, -5}); break;
    case E::thinking: arcEyes(5, 10, 6, 16, {0, -4}); break;
    case E::happy: arcEyes(-5, 10, 7, 15, {0, -4}); break;
    // Sad eyes are 2-point slits and questioning eyes stay open; neither blinks.
    case E::sad: capsuleEyes(10, 2, 15, {0, -5}); break;
    case E::questioning: capsuleEyes(8, 8, 15, {0, -4}); break;
  }
}

// The raised brow of the questioning face: a short bar tilted above the left eye.
void paintBrow(QPainter& p, const QColor& tint) {
  // save/restore confine the translate and rotate to the brow, so the mouth and question mark are
  // drawn unrotated.
  p.save();
  p.translate(kCentre + QPointF(-13, -13));
  p.rotate(-13);
  fill(p, Shapes::capsule({0, 0}, 12, 2), tint);
  p.restore();
}

void paintMouth(QPainter& p, const Frame& f, const QColor& tint) {
  // A mouth rectangle of the given size, centred at offset from the box's centre.
  auto at = [](double width, double height, QPointF offset) { return frameAround(kCentre + offset, width, height); };
  switch (f.expression) {
    case E::neutral: stroke(p, Shapes::neutralMouth(at(16, 4, {0, 7})), tint, 2.1); break;
    // The working mouth shifts a quarter as far as the eyes, at most 0.65 points.
    case E::working: stroke(p, Shapes::neutralMouth(at(16, 4, {f.lookOffset * 0.25, 7})), tint, 2.0); break;
    case E::questioning: stroke(p, Shapes::neutralMouth(at(14, 4, {0, 7})), tint, 2.0); break;
    case E::thinking: stroke(p, Shapes::thinkingMouth(at(16, 4, {0, 7})), tint, 2.0); break;
    // Openness grows the mouth's ellipse, as listeningMouthEllipse computes.
    case E::listening: stroke(p, Shapes::listeningMouth(at(20, 12, {0, 6}), f.openness), tint, 2.3); break;
    case E::happy: stroke(p, Shapes::smile(at(23, 11, {0, 4})), tint, 2.4); break;
    case E::sad: stroke(p, Shapes::sadMouth(at(22, 10, {0, 8})), tint, 2.3); break;
  }
}

// A "?" about 7 points tall (the height of a 10-point semibold question mark), drawn as strokes
// with round ends so the face looks the same wherever it runs, whatever fonts are installed.
void paintQuestionMark(QPainter& p, const QColor& tint) {
  // The mark sits right of the face, 20 points from the centre and 8 above it.
  const QPointF c = kCentre + QPointF(20, -8);
  QPainterPath hook;
  hook.moveTo(c + QPointF(-1.85, -1.55));
  // The arc starts at the left of a 3.7-point circle centred 1.55 above c, and the negative sweep
  // runs 230 degrees clockwise on screen, over the top to its lower right.
  hook.arcTo(QRectF(c.x() - 1.85, c.y() - 3.4, 3.7, 3.7), 180, -230);
  // A curve from the arc's end down to the stem's foot, 1.05 below c.
  hook.quadTo(c + QPointF(0.05, -0.1), c + QPointF(0.05, 1.05));
  stroke(p, hook, tint, 1.5);
  QPainterPath dot;
  // Dot centred 2.85 below c with radius 0.95, so its top at 1.9 leaves a gap under the stem.
  dot.addEllipse(c + QPointF(0.05, 2.85), 0.95, 0.95);
  fill(p, dot, tint);
}

}  // namespace

QColor tint(KestrinFaceExpression expression) {
  switch (expression) {
    // Sad and questioning have their own colours; every other expression takes the primary tint.
    case E::sad: return KestrinFaceStyle::sadTint();
    case E::questioning: return KestrinFaceStyle::questioningTint();
    default: return KestrinFaceStyle::primaryTint();
  }
}

void paint(QPainter& painter, const Frame& frame) {
  // save/restore hand the caller's painter back with its transform, pen, brush and hints
  // unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor t = tint(frame.expression);
  paintEyes(painter, frame, t);
  if (frame.expression == E::questioning) paintBrow(painter, t);
  paintMouth(painter, frame, t);
  if (frame.expression == E::questioning) paintQuestionMark(painter, t);
  painter.restore();
}

QImage renderLayer(const Frame& frame, double pixelsPerPoint) {
  // Pixel size is rounded up so the scaled box fits whole: at 2 pixels per point, 54 x 26 points
  // give 108 x 52.
  const int w = static_cast<int>(std::ceil(KestrinFaceStyle::kFaceWidth * pixelsPerPoint));
  const int h = static_cast<int>(std::ceil(KestrinFaceStyle::kFaceHeight * pixelsPerPoint));
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it is cleared to transparent first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  // Scaling maps points to pixels, so paint keeps working in points.
  p.scale(pixelsPerPoint, pixelsPerPoint);
  paint(p, frame);
  return image;
}

QImage renderOver(const Frame& frame, double pixelsPerPoint, const QColor& background) {
  const QImage layer = renderLayer(frame, pixelsPerPoint);
  // Same pixel size as the layer, so the layer covers it exactly at (0, 0).
  QImage image(layer.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  QPainter p(&image);
  p.drawImage(0, 0, layer);
  return image;
}

}  // namespace kestrin::KestrinFacePainter
