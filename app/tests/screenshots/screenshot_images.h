// Pictures for the screenshot tests: slides of different colours with a big number, written as
// PNG files.
#pragma once

#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>

namespace parlivo::testing {

// Draws numbered test slides in memory and saves runs of them as PNG files. One function paints a
// white picture with a coloured top band and a large centred text; the other calls it for 1 up to
// the count and returns the paths in slide order, so a test can match a path to its slide.
inline QImage slideImage(int n, QSize size = QSize(1280, 720), const QString& caption = QString()) {
  static const QColor colours[] = {QColor("#2f6f8f"), QColor("#8f5a2f"), QColor("#4f7f3f"), QColor("#6a4f8f")};
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The four colours repeat: slide 1 takes the first, slide 5 takes it again. Slide numbers start
  // at 1.
  p.fillRect(QRect(QPoint(0, 0), QSize(size.width(), size.height() / 5)), colours[(n - 1) % 4]);
  QFont f = p.font();
  f.setPixelSize(size.height() / 6);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::black);
  p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter,
             caption.isEmpty() ? QStringLiteral("SLIDE %1").arg(n) : caption);
  return image;
}

inline QStringList writeSlides(const QString& folder, int count) {
  QStringList paths;
  for (int i = 1; i <= count; ++i) {
    const QString path = QDir(folder).filePath(QStringLiteral("%1.png").arg(1000 + i));
    slideImage(i).save(path);
    paths << path;
  }
  return paths;
}

}  // namespace parlivo::testing
