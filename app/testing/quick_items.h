// Finding and pointing at items of a Qt Quick scene in the interface's tests.
#pragma once

#include <QPoint>
#include <QQuickItem>
#include <QString>

namespace parlivo::testing {

// The first visible item under `under` (itself included) with that object name.
inline QQuickItem* findItem(QQuickItem* under, const QString& name) {
  if (!under) return nullptr;
  if (under->objectName() == name && under->isVisible()) return under;
  for (QQuickItem* child : under->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// The item's centre in scene coordinates.
inline QPoint centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace parlivo::testing
