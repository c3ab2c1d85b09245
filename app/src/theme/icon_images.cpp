#include "theme/icon_images.h"

#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

namespace parlivo {

QImage IconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  QSvgRenderer renderer(QStringLiteral(":/qt/qml/Parlivo/assets/%1.svg").arg(id));
  const QSize own = renderer.defaultSize();
  if (size) *size = own;
  if (!renderer.isValid() || own.isEmpty()) return {};
  QSize target = own;
  const int w = requestedSize.width(), h = requestedSize.height();
  // A 24x12 picture asked for with width 48 alone gets height 12 * 48 / 24 = 24.
  if (w > 0 && h > 0)
    target = requestedSize;
  else if (w > 0)
    target = QSize(w, qRound(own.height() * qreal(w) / own.width()));
  else if (h > 0)
    target = QSize(qRound(own.width() * qreal(h) / own.height()), h);
  QImage image(target, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, and the SVG leaves its uncovered areas untouched.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
  return image;
}

IconImages::IconImages(QQmlEngine* engine) {
  if (!engine->imageProvider(QLatin1String(IconImageProvider::kId)))
    engine->addImageProvider(QLatin1String(IconImageProvider::kId), new IconImageProvider);
}

IconImages* IconImages::create(QQmlEngine* engine, QJSEngine*) { return new IconImages(engine); }

QUrl IconImages::url(const QString& name) const { return asset(QStringLiteral("icons/") + name); }

QUrl IconImages::asset(const QString& path) const {
  return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(IconImageProvider::kId), path));
}

}  // namespace parlivo
