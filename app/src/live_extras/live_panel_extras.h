// What the live panel adds around its session controller: the browser extension (its server
// started at start-up, the commands, page questions, status, greeting and captions), the two
// system-wide hot keys (Ctrl+Shift+M click-through, Ctrl+Shift+S screenshot), the screenshot
// capture, the update check, the quick hot word, click-through and the mini orb, and the AI bar.
// It fills the controller's seams when made; the screen binds to `aiBar` and `windowModes` and
// calls the invokables.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <functional>
#include <memory>

#include "ai_bar/ai_bar_state.h"
#include "asr/asr_config.h"
#include "common/alive_guard.h"
#include "config/llm_config.h"
#include "window_modes/window_modes.h"

namespace parlivo {

class BridgeCallbacks;
class BridgeService;
class CaptionPusher;
class ExtensionBridge;
class LiveSessionController;

struct LiveExtrasDeps {
  // The extension server (default: the process's). `bridge` replaces what the panel pushes to
  // (tests); it defaults to the server.
  BridgeService* server = nullptr;
  ExtensionBridge* bridge = nullptr;
  std::function<AsrConfig()> loadConfig;  // default: AsrConfig::load
  std::function<LlmConfig()> llmConfig;   // default: LlmConfig::load
  std::function<void()> closeOverlays;    // settings and history
};

class LivePanelExtras : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with the live panel")
  Q_PROPERTY(parlivo::AiBarState* aiBar READ aiBar CONSTANT)
  Q_PROPERTY(parlivo::WindowModes* windowModes READ windowModes CONSTANT)

 public:
  static inline const QString kClickThroughKey = QStringLiteral("Ctrl+Shift+M");
  static inline const QString kScreenshotKey = QStringLiteral("Ctrl+Shift+S");
  static constexpr int kHotwordRestartDelayMs = 1500;

  // Fills the controller's seams; lives as long as the controller (its child).
  LivePanelExtras(LiveSessionController& live, LiveExtrasDeps deps = {});
  ~LivePanelExtras() override;

  AiBarState* aiBar() const { return aiBar_; }
  WindowModes* windowModes() const { return windowModes_; }
  BridgeCallbacks& callbacks() const { return *callbacks_; }

  // The item whose window shows the panel's dialogs (the gallery, the note, the hot word).
  Q_INVOKABLE void setDialogContext(QQuickItem* item) { context_ = item; }
  Q_INVOKABLE void captureScreenshot();
  Q_INVOKABLE void checkUpdate();
  Q_INVOKABLE void quickAddHotword();
  Q_INVOKABLE void openScreenshotGallery();

  // Tests: the hot-word dialog's answer instead of the dialog.
  std::function<QCoro::Task<std::optional<QString>>()> hotwordDialog;

 private:
  QCoro::Task<> runScreenshot();
  QCoro::Task<> runUpdateCheck();
  QCoro::Task<> runQuickHotword();
  void registerHotkeys();
  void pushBridgeCaptions();
  bool mounted() const;
  void toast(const QString& message, bool ok);
  void startBridge();

  LiveSessionController& live_;
  // Empty once the controller is being destroyed (and deletes its children, these extras).
  QPointer<LiveSessionController> liveWhole_;
  LiveExtrasDeps deps_;
  ExtensionBridge* bridge_;
  std::unique_ptr<BridgeCallbacks> callbacks_;
  std::unique_ptr<CaptionPusher> pusher_;
  AiBarState* aiBar_ = nullptr;
  WindowModes* windowModes_ = nullptr;
  QPointer<QQuickItem> context_;
  AliveGuard alive_;
};

}  // namespace parlivo
