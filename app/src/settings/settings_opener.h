// Opening the settings panel from the live panel: a fresh state over the panel's controller
// (its registry, hot words, tint and idle pause, and the configuration changes it applies) and
// the process's extension server. QML uses the singleton:
//   SettingsPanel { settings: SettingsOpener.open(controller, mode, setMode, close) }
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QJSValue>
#include <QObject>
#include <functional>

#include "settings/settings_panel_state.h"

namespace parlivo {

class BridgeLink;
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
  Q_INVOKABLE parlivo::SettingsPanelState* open(parlivo::LiveSessionController* controller, int mode,
                                                const QJSValue& setMode, const QJSValue& close);
};

}  // namespace parlivo
