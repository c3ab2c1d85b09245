// The pixels of a small mark (a rounded bar or dot in one colour) and of the mark laid over what
// lies under it, as the scene graph blends it: premultiplied ARGB, result = mark x opacity +
// under x (1 - mark alpha x opacity).
#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

namespace parlivo {

// The mark of `deviceSize` (device pixels, fractions kept) with corners of `deviceRadius`,
// antialiased, on a transparent image whose size is `deviceSize` rounded up.
QImage markImage(QSizeF deviceSize, qreal deviceRadius, QColor color);

// `mark` at `opacity` over `under`, both of the same size, premultiplied ARGB.
QImage markOver(const QImage& under, const QImage& mark, double opacity);

// Whether no channel of any pixel differs by more than `tolerance` (same sizes only).
bool samePixels(const QImage& a, const QImage& b, int tolerance);

}  // namespace parlivo
