#include "history/history_panel.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "common/log.h"

namespace parlivo {

QQuickItem* openHistoryPanel(QQuickItem* area, HistoryServices services) {
  QQmlEngine* engine = area ? qmlEngine(area) : nullptr;
  if (!engine) {
    logLine(QStringLiteral("[history] no screen to open the history over"));
    return nullptr;
  }
  auto* state = new HistoryPanelState(std::move(services));
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/HistoryPanel.qml")));
  if (!component.isReady()) {
    logLine(QStringLiteral("[history] cannot build the panel: %1").arg(component.errorString().trimmed()));
    delete state;
    return nullptr;
  }
  QObject* object = component.createWithInitialProperties({{QStringLiteral("history"), QVariant::fromValue(state)}},
                                                          qmlContext(area) ? qmlContext(area) : engine->rootContext());
  auto* panel = qobject_cast<QQuickItem*>(object);
  if (!panel) {
    logLine(QStringLiteral("[history] cannot build the panel: %1").arg(component.errorString().trimmed()));
    delete object;
    delete state;
    return nullptr;
  }
  QQmlEngine::setObjectOwnership(panel, QQmlEngine::CppOwnership);
  state->setParent(panel);
  panel->setParentItem(area);
  panel->setParent(area);
  panel->setSize(area->size());
  QObject::connect(area, &QQuickItem::widthChanged, panel, [panel, area] { panel->setWidth(area->width()); });
  QObject::connect(area, &QQuickItem::heightChanged, panel, [panel, area] { panel->setHeight(area->height()); });
  return panel;
}

HistoryPanelState* historyPanelState(QQuickItem* panel) {
  return panel ? panel->property("history").value<HistoryPanelState*>() : nullptr;
}

}  // namespace parlivo
