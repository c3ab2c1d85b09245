// Opening the settings panel: a fresh SettingsPanel.qml over `area` (filling it) with a fresh
// state, whose first display runs the opening loads. The item owns its state; destroying the
// item ends every pending step and writes nothing.
#pragma once

#include <QQuickItem>

#include "settings/settings_panel_state.h"

namespace parlivo {

// Null when the panel cannot be built (logged).
QQuickItem* openSettingsPanel(QQuickItem* area, SettingsServices services);

// The state of a panel made by openSettingsPanel.
SettingsPanelState* settingsPanelState(QQuickItem* panel);

}  // namespace parlivo
