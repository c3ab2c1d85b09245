// The window of the reference programs: the panel's size (400 x 720), frameless and translucent,
// with the root item of `qml` in it. Null, with the reason on standard error, when the QML does
// not load.
#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <cstdio>

namespace parlivo::bench {

inline QQuickItem* loadReferenceWindow(QQmlEngine& engine, QQuickWindow& window, const char* qml, const char* tag) {
  QSurfaceFormat format = window.requestedFormat();
  format.setAlphaBufferSize(8);
  window.setFormat(format);
  window.setColor(Qt::transparent);
  window.setFlags(Qt::Window | Qt::FramelessWindowHint);
  window.resize(400, 720);
  QQmlComponent component(&engine, QUrl(QString::fromLatin1(qml)));
  auto* item = qobject_cast<QQuickItem*>(component.create());
  if (!item) {
    std::fprintf(stderr, "[%s] %s\n", tag, qPrintable(component.errorString()));
    return nullptr;
  }
  item->setParent(&window);
  item->setParentItem(window.contentItem());
  return item;
}

}  // namespace parlivo::bench
