/*
 * Builds a settings state wired to a live controller. The controller's current values and
 * callbacks go into a SettingsServices, the state takes that over, and two connections then carry
 * later tint and idle-pause changes from the controller to the state. The QML entry points check
 * for null and end in the same static open.
 */
#include "panel/settings_opener.h"

#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include "core_client/core_client.h"
#include "live/live_session_controller.h"
#include "panel/subtitle_panel_state.h"
#include "settings/bridge_service_link.h"

namespace parlivo {

SettingsServices settingsServicesFor(LiveSessionController& controller, BridgeLink* bridge) {
  // The callbacks hold this weak pointer, so one that runs after the controller is gone does
  // nothing.
  QPointer<LiveSessionController> c(&controller);
  // The pointer made below has an empty owner: it never deletes the core client and does not keep
  // it alive.
  SettingsServices s;
  // The core client belongs to the application's context and outlives every panel.
  s.core = std::shared_ptr<CoreClient>(std::shared_ptr<CoreClient>(), &controller.core());
  s.platform = &controller.platform();
  s.clock = &controller.clock();
  s.speakers = controller.speakers();
  s.hotwords = controller.hotwords();
  s.bridge = bridge;
  s.tint = controller.tint();
  s.pauseIdle = controller.pauseIdle();
  s.onSaved = [c] {
    if (c) c->settingsSaved();
  };
  s.onHotwordsChanged = [c] {
    if (c) c->applyConfigNow();
  };
  s.onTint = [c](GlassTint tint) {
    if (c) c->setTint(tint);
  };
  s.onPauseIdle = [c](bool on) {
    if (c) c->setPauseIdle(on);
  };
  s.toast = [c](const QString& message, bool ok) {
    if (c) c->showSnack(message, ok);
  };
  return s;
}

SettingsPanelState* SettingsOpener::open(LiveSessionController* controller, int mode, const QJSValue& setMode,
                                         const QJSValue& close) {
  if (!controller) return nullptr;
  return open(*controller, BridgeService::instance(), mode, setMode, close);
}

SettingsPanelState* SettingsOpener::openFromPanel(SubtitlePanelState* panel, int mode, const QJSValue& setMode,
                                                  const QJSValue& close) {
  if (!panel || !panel->controller()) return nullptr;
  return open(*panel->controller(), *panel->bridgeServer(), mode, setMode, close);
}

SettingsPanelState* SettingsOpener::open(LiveSessionController& controller, BridgeService& server, int mode,
                                         const QJSValue& setMode, const QJSValue& close) {
  auto* link = new BridgeServiceLink(server);
  SettingsServices s = settingsServicesFor(controller, link);
  // The number is not range-checked, so callers must pass a UiMode value.
  s.mode = static_cast<UiMode>(mode);
  // Later turns: the panel that calls these may be destroyed by them.
  s.onMode = [setMode](UiMode m) {
    QTimer::singleShot(0, [setMode, m]() mutable {
      if (setMode.isCallable()) setMode.call({int(m)});
    });
  };
  s.onClose = [close] {
    QTimer::singleShot(0, [close]() mutable {
      if (close.isCallable()) close.call();
    });
  };
  auto* state = new SettingsPanelState(std::move(s));
  // The services hold the link as a plain pointer; parenting it to the state keeps it alive as
  // long as the state.
  link->setParent(state);
  // Without this, the QML engine could garbage-collect a parentless object returned from an
  // invokable call.
  QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
  QPointer<SettingsPanelState> weak(state);
  LiveSessionController* c = &controller;
  // With the state as context object, the connection ends when the state is destroyed.
  QObject::connect(c, &LiveSessionController::tintChanged, state, [weak, c] { weak->setTint(c->tint()); });
  QObject::connect(c, &LiveSessionController::pauseIdleChanged, state,
                   [weak, c] { weak->setPauseIdle(c->pauseIdle()); });
  return state;
}

}  // namespace parlivo
