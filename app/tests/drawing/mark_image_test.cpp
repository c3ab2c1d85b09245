// The mark's pixels laid over what is under it: as QPainter lays a premultiplied image over
// another at an opacity, and what a frame with the mark shows.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "drawing/mark_image.h"

namespace parlivo {
namespace {

QImage painted(const QImage& under, const QImage& mark, double opacity) {
  QImage out = under.copy();
  QPainter p(&out);
  p.setOpacity(opacity);
  p.drawImage(0, 0, mark);
  return out;
}

TEST(MarkImage, LaidOverWhatIsUnderItAsPainterDoes) {
  QImage under(6, 15, QImage::Format_ARGB32_Premultiplied);
  // A translucent window's pixels: premultiplied, not opaque, a different one per row.
  for (int y = 0; y < under.height(); ++y)
    for (int x = 0; x < under.width(); ++x)
      reinterpret_cast<QRgb*>(under.scanLine(y))[x] = qPremultiply(qRgba(20 + 10 * y, 40, 90 + x, 140 + 7 * y));
  struct Case {
    QSizeF size;
    qreal radius;
    QColor color;
  } marks[] = {{{2, 14.08}, 1, QColor("#ff8040")}, {{6, 6}, 3, QColor(52, 199, 89)}, {{4.5, 9}, 0, QColor(255, 255, 255, 128)}};
  for (const Case& m : marks) {
    const QImage mark = markImage(m.size, m.radius, m.color);
    EXPECT_EQ(mark.size(), QSize(int(std::ceil(m.size.width())), int(std::ceil(m.size.height()))));
    const QImage part = under.copy(QRect(QPoint(0, 0), mark.size()));
    for (double opacity : {0.0, 0.35, 0.5, 1.0}) {
      SCOPED_TRACE(opacity);
      EXPECT_TRUE(samePixels(markOver(part, mark, opacity), painted(part, mark, opacity), 1));
    }
    EXPECT_TRUE(samePixels(markOver(part, mark, 0), part, 0)) << "invisible at 0";
  }
}

TEST(MarkImage, RoundedCornersAreAntialiasedAndTheInsideIsTheColour) {
  const QImage dot = markImage(QSizeF(6, 6), 3, QColor(0, 128, 255));
  EXPECT_EQ(dot.pixel(3, 3), qRgb(0, 128, 255));
  EXPECT_LT(qAlpha(dot.pixel(0, 0)), 32) << "a round corner";
  EXPECT_GT(qAlpha(dot.pixel(0, 2)), 0);
  EXPECT_LT(qAlpha(dot.pixel(0, 2)), 255) << "its edge antialiased";
  // A fraction of a pixel is covered in part.
  const QImage bar = markImage(QSizeF(2, 14.5), 0, Qt::white);
  EXPECT_EQ(bar.height(), 15);
  EXPECT_NEAR(qAlpha(bar.pixel(0, 14)), 128, 2);
}

}  // namespace
}  // namespace parlivo
