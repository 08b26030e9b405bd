#pragma once
// The interface's fonts, given by size in pixels and weight, as the views ask for them. The family
// is Inter (installed with the system packages), which ships real light, regular, medium and
// semibold faces, so a "12 medium" label is drawn with a medium face and not a synthesised one.
// Where Inter is missing, Noto Sans and then the default sans-serif family stand in.

#include <QFont>
#include <QString>

namespace kestrin {

enum class KestrinFontWeight { light, regular, medium, semibold, bold };

// The family the views draw with: the first of Inter, Noto Sans that is installed, else the
// application's default family.
QString kestrinFontFamily();

// The font of `pixelSize` pixels (rounded to whole pixels, at least 1) and `weight`.
QFont kestrinFont(double pixelSize, KestrinFontWeight weight = KestrinFontWeight::regular);

}  // namespace kestrin
