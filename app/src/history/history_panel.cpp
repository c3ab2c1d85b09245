/*
 * Builds the panel item together with its state, and finds that state again through the item's
 * "history" property.
 */
#include "history/history_panel.h"

#include "dialogs/panel_overlay.h"

namespace parlivo {

// The factory moves `services` into the state, so it can serve one panel only.
QQuickItem* openHistoryPanel(QQuickItem* area, HistoryServices services) {
  return openPanelOver(area, QStringLiteral("history"), QStringLiteral("HistoryPanel.qml"),
                       [&services] { return new HistoryPanelState(std::move(services)); });
}

HistoryPanelState* historyPanelState(QQuickItem* panel) {
  return panel ? panel->property("history").value<HistoryPanelState*>() : nullptr;
}

}  // namespace parlivo
