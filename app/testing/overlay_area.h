// The area an overlay screen opens over, in an offscreen window: an item made from `qml` filling
// the window's content at `size`, with the app's QML module importable. The caller shows the window.
#pragma once

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

namespace parlivo::testing {

inline void makeOverlayArea(QQmlEngine& engine, QQuickWindow& window, QSize size, const char* qml,
                            std::unique_ptr<QQuickItem>& area) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  window.resize(size);
  QQmlComponent component(&engine);
  component.setData(qml, QUrl());
  area.reset(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(area);
  area->setParentItem(window.contentItem());
  area->setSize(QSizeF(size));
}

}  // namespace parlivo::testing
