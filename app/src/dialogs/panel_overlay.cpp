/*
 * Makes the state, builds the panel around it, and ties their lifetimes together only on success:
 * the area owns the panel and the panel owns the state. Until then neither has an owner, so the
 * failure branch deletes both by hand.
 */
#include "dialogs/panel_overlay.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "parlivo/log.h"

namespace parlivo {

QQuickItem* openPanelOver(QQuickItem* area, const QString& name, const QString& qml_file,
                          const std::function<QObject*()>& make_state) {
  QQmlEngine* engine = area ? qmlEngine(area) : nullptr;
  if (!engine) {
    logLine(QStringLiteral("[%1] no screen to open the %1 over").arg(name));
    return nullptr;
  }
  QObject* state = make_state();
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/") + qml_file));
  QObject* object = component.isReady() ? component.createWithInitialProperties(
                                              {{name, QVariant::fromValue(state)}},
                                              qmlContext(area) ? qmlContext(area) : engine->rootContext())
                                        : nullptr;
  auto* panel = qobject_cast<QQuickItem*>(object);
  if (!panel) {
    logLine(QStringLiteral("[%1] cannot build the panel: %2").arg(name, component.errorString().trimmed()));
    // Not null when the file's root is an object but no QQuickItem.
    delete object;
    delete state;
    return nullptr;
  }
  // Keeps the JavaScript garbage collector from deleting the panel.
  QQmlEngine::setObjectOwnership(panel, QQmlEngine::CppOwnership);
  state->setParent(panel);
  panel->setParentItem(area);
  panel->setParent(area);
  panel->setSize(area->size());
  // With the panel as context object, the connection ends when the panel is deleted, so the lambda
  // never uses a dead pointer.
  QObject::connect(area, &QQuickItem::widthChanged, panel, [panel, area] { panel->setWidth(area->width()); });
  QObject::connect(area, &QQuickItem::heightChanged, panel, [panel, area] { panel->setHeight(area->height()); });
  return panel;
}

}  // namespace parlivo
