// Opening the history panel: a fresh HistoryPanel.qml over `area` (filling it) with a fresh
// state, whose first display loads the session list. The item owns its state; destroying the
// item (when the opener's close callback hides the overlay) ends every pending step.
#pragma once

#include <QQuickItem>

#include "history/history_panel_state.h"

namespace parlivo {

// Null when the panel cannot be built (logged).
QQuickItem* openHistoryPanel(QQuickItem* area, HistoryServices services);

// The state of a panel made by openHistoryPanel.
HistoryPanelState* historyPanelState(QQuickItem* panel);

}  // namespace parlivo
