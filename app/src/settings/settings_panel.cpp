/*
 * Builds the panel through the shared overlay helper and finds its state again through the item's
 * "settings" property, a name both functions must agree on.
 */
#include "settings/settings_panel.h"

#include "dialogs/panel_overlay.h"

namespace parlivo {

QQuickItem* openSettingsPanel(QQuickItem* area, SettingsServices services) {
  return openPanelOver(area, QStringLiteral("settings"), QStringLiteral("SettingsPanel.qml"),
                       [&services] { return new SettingsPanelState(std::move(services)); });
}

SettingsPanelState* settingsPanelState(QQuickItem* panel) {
  return panel ? panel->property("settings").value<SettingsPanelState*>() : nullptr;
}

}  // namespace parlivo
