#include "settings/settings_panel.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "common/log.h"

namespace parlivo {

QQuickItem* openSettingsPanel(QQuickItem* area, SettingsServices services) {
  QQmlEngine* engine = area ? qmlEngine(area) : nullptr;
  if (!engine) {
    logLine(QStringLiteral("[settings] no screen to open the settings over"));
    return nullptr;
  }
  auto* state = new SettingsPanelState(std::move(services));
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/SettingsPanel.qml")));
  QObject* object = component.isReady() ? component.createWithInitialProperties(
                                              {{QStringLiteral("settings"), QVariant::fromValue(state)}},
                                              qmlContext(area) ? qmlContext(area) : engine->rootContext())
                                        : nullptr;
  auto* panel = qobject_cast<QQuickItem*>(object);
  if (!panel) {
    logLine(QStringLiteral("[settings] cannot build the panel: %1").arg(component.errorString().trimmed()));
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

SettingsPanelState* settingsPanelState(QQuickItem* panel) {
  return panel ? panel->property("settings").value<SettingsPanelState*>() : nullptr;
}

}  // namespace parlivo
