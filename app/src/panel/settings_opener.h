// Opening the settings panel from the live panel: a fresh state over the panel's controller
// (its registry, hot words, tint and idle pause, and the configuration changes it applies) and
// the panel's extension server. The live panel calls, once per opening:
//   SettingsOpener.openFromPanel(panelState, mode, setMode, close)
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QJSValue>
#include <QObject>
#include <functional>

#include "panel/subtitle_panel_state.h"
#include "settings/settings_panel_state.h"

namespace parlivo {

class BridgeLink;
class BridgeService;
class LiveSessionController;

// The services of a settings panel over `controller`: saving re-applies the configuration,
// hot-word changes apply at once, tint and idle pause go to the controller (which stores them).
// `bridge` may be null (shown as starting).
SettingsServices settingsServicesFor(LiveSessionController& controller, BridgeLink* bridge);

class SettingsOpener : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // A new state (owned by the panel that attaches it). `setMode` is called with the chosen
  // UiMode, `close` when the panel has closed and saved; both are called on a later turn of the
  // event loop.
  // Over the process's extension server.
  Q_INVOKABLE parlivo::SettingsPanelState* open(parlivo::LiveSessionController* controller, int mode,
                                                const QJSValue& setMode, const QJSValue& close);
  // Over the live panel's controller and the extension server it was handed.
  Q_INVOKABLE parlivo::SettingsPanelState* openFromPanel(parlivo::SubtitlePanelState* panel, int mode,
                                                         const QJSValue& setMode, const QJSValue& close);

  static SettingsPanelState* open(LiveSessionController& controller, BridgeService& server, int mode,
                                  const QJSValue& setMode, const QJSValue& close);
};

}  // namespace parlivo
