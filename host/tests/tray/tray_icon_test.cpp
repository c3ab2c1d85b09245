// The status-bar icon drawn at the sizes trays ask for: the logo mark, "CC" when the picture does
// not load, and the red alert mark.
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <QImage>

namespace parlivo::host {
namespace {

// Pixels close to `colour` (ignoring transparent ones).
int pixelsLike(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      n += qAlpha(p) > 200 && std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) +
                                      std::abs(qBlue(p) - qBlue(colour)) <
                                  60;
    }
  return n;
}

TEST(TrayIcon, LogoMarkAtEveryTraySizeAndTheAlertMarkOnIt) {
  const TrayIcon icon;
  ASSERT_TRUE(icon.hasLogo());
  for (const int side : {16, 22, 24, 48}) {
    SCOPED_TRACE(side);
    const QImage plain = icon.icon(false).pixmap(side, side).toImage();
    ASSERT_EQ(plain.size(), QSize(side, side));
    // The accent-coloured bubble covers a good part of the square.
    EXPECT_GT(pixelsLike(plain, TrayIcon::kAccent), side * side / 4);
    EXPECT_EQ(pixelsLike(plain, TrayIcon::kAlertRed), 0);
    const QImage alert = icon.icon(true).pixmap(side, side).toImage();
    EXPECT_GT(pixelsLike(alert, TrayIcon::kAlertRed), side * side / 20);
    // The mark sits in the upper right corner.
    EXPECT_EQ(pixelsLike(alert.copy(0, side / 2, side, side - side / 2), TrayIcon::kAlertRed), 0);
  }
}

TEST(TrayIcon, PaintsCcWithoutThePicture) {
  const TrayIcon icon(QStringLiteral(":/no/such/picture.svg"));
  EXPECT_FALSE(icon.hasLogo());
  const QImage plain = icon.icon(false).pixmap(22, 22).toImage();
  const int letters = pixelsLike(plain, TrayIcon::kAccent);
  // Letters, not a filled bubble.
  EXPECT_GT(letters, 10);
  EXPECT_LT(letters, 22 * 22 / 3);
  EXPECT_GT(pixelsLike(icon.icon(true).pixmap(22, 22).toImage(), TrayIcon::kAlertRed), 10);
}

}  // namespace
}  // namespace parlivo::host
