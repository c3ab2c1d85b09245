/*
 * Turns a rounded shape into pixels, lays such pixels over a background in plain arithmetic, and
 * compares two pictures. The functions keep no state and convert image inputs to one premultiplied
 * format first, so that channels can be mixed or compared directly.
 */
#include "drawing/mark_image.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace parlivo {

QImage markImage(QSizeF deviceSize, qreal deviceRadius, QColor color) {
  // A size a hair above a whole number, as scaling can leave, must not gain an empty column:
  // 2.0000000004 gives 2, while 2.4 gives 3. An empty size still yields one transparent pixel.
  const QSize size(std::max(1, int(std::ceil(deviceSize.width() - 1e-6))),
                   std::max(1, int(std::ceil(deviceSize.height() - 1e-6))));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // Capped at half the shorter side, so 6 x 6 with a radius of 10 uses 3 and becomes a circle.
  const qreal radius = std::min({deviceRadius, deviceSize.width() / 2, deviceSize.height() / 2});
  painter.drawRoundedRect(QRectF(QPointF(0, 0), deviceSize), radius, radius);
  return image;
}

QImage markOver(const QImage& under, const QImage& mark, double opacity) {
  QImage out = under.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // With differing sizes the background comes back without the mark.
  if (mark.size() != out.size()) return out;
  const QImage m = mark.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const double o = std::clamp(opacity, 0.0, 1.0);
  for (int y = 0; y < out.height(); ++y) {
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto* src = reinterpret_cast<const QRgb*>(m.constScanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // The mark's channels already contain its alpha, so they are scaled by opacity alone. Opaque
      // white at 0.5 over black gives 127.5, rounded to 128.
      const double keep = 1.0 - qAlpha(src[x]) * o / 255.0;
      auto channel = [&](int s, int d) { return std::clamp(int(std::lround(s * o + d * keep)), 0, 255); };
      dst[x] = qRgba(channel(qRed(src[x]), qRed(dst[x])), channel(qGreen(src[x]), qGreen(dst[x])),
                     channel(qBlue(src[x]), qBlue(dst[x])), channel(qAlpha(src[x]), qAlpha(dst[x])));
    }
  }
  return out;
}

bool samePixels(const QImage& a, const QImage& b, int tolerance) {
  // Two null images count as the same.
  if (a.size() != b.size()) return false;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (std::abs(qRed(p[col]) - qRed(q[col])) > tolerance || std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance ||
          std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance || std::abs(qAlpha(p[col]) - qAlpha(q[col])) > tolerance)
        return false;
    }
  }
  return true;
}

}  // namespace parlivo
