// The interface's SVG pictures (assets/<path>.svg, the icons under assets/icons) as image://
// addresses, drawn here with QSvgRenderer as Qt's SVG image reader draws them. A file address would make Qt Quick list
// every image format first, which loads all of Qt's image plugins (GIF, ICO, JPEG, ...) with
// the first icon on screen. QML: `icon.source: IconImages.url("sparkle")`.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>

class QQmlEngine;
class QJSEngine;

namespace parlivo {

// "image://parlivo-svg/<path>": assets/<path>.svg at the requested size (the other side follows the
// picture's proportions when only one is given), at its own size when none is. Unknown paths
// give a null image.
class IconImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kId = "parlivo-svg";
  IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

class IconImages : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // Made once per engine, by QML (there is no default constructor, so QML calls create()): puts
  // the provider on the engine.
  static IconImages* create(QQmlEngine* engine, QJSEngine*);

  // assets/icons/<name>.svg
  Q_INVOKABLE QUrl url(const QString& name) const;
  // assets/<path>.svg
  Q_INVOKABLE QUrl asset(const QString& path) const;

 private:
  explicit IconImages(QQmlEngine* engine);
};

}  // namespace parlivo
