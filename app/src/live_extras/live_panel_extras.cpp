/*
 * Connects the live session controller to the extension callbacks, the caption pusher, the AI bar
 * and the window modes. The constructor hands each of them small functions that read the
 * controller when called, so they see its current phase and session and not a copy. In the other
 * direction, the controller reaches these parts through the hooks set at the end of the
 * constructor and taken back in the destructor. The longer actions run as detached coroutines,
 * which check after their waits that both this object and the panel are still there before they
 * touch either.
 */
#include "live_extras/live_panel_extras.h"

#include <QDesktopServices>
#include <QUrl>

#include "ai_bar/ai_bar_state.h"
#include "ai_bar/panel_dialogs.h"
#include "async/clock.h"
#include "async/detach.h"
#include "extension_server/bridge_service.h"
#include "hotwords/hotword_store.h"
#include "live/channel_runs.h"
#include "live/live_session_controller.h"
#include "live/recognition_watchdog.h"
#include "live/stream_opener.h"
#include "live_extension/bridge_callbacks.h"
#include "live_extension/caption_push.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"
#include "parlivo/window_fit.h"
#include "screenshots/screenshot_capture.h"
#include "screenshots/screenshot_viewer.h"
#include "webhook/update_check.h"
#include "window_modes/window_modes.h"

namespace parlivo {

// The parts are built before the hooks that use them are handed over. The controller is the
// QObject parent and so deletes this object, which is why the plain reference and the raw pointer
// captured below can be used while these extras exist.
LivePanelExtras::LivePanelExtras(LiveSessionController& live, LiveExtrasDeps deps)
    : QObject(&live), live_(live), liveWhole_(&live), deps_(std::move(deps)) {
  // The server must be settled before the next line, since the bridge falls back to it.
  if (!deps_.server) deps_.server = &BridgeService::instance();
  bridge_ = deps_.bridge ? deps_.bridge : deps_.server;
  Clock* clock = &live_.clock();
  if (!deps_.loadConfig) deps_.loadConfig = [clock] { return AsrConfig::load(*clock); };
  if (!deps_.llmConfig) deps_.llmConfig = [clock] { return LlmConfig::load(*clock); };
  LiveSessionController* c = &live_;

  BridgePanel bridgePanel;
  // The empty deleter makes this a borrowed pointer: the callbacks require a shared_ptr, but the
  // controller's core must not be deleted when the last copy goes.
  bridgePanel.core = std::shared_ptr<CoreClient>(&live_.core(), [](CoreClient*) {});
  bridgePanel.transcript = live_.transcript();
  bridgePanel.prefs = &live_.platform().preferences();
  bridgePanel.clock = clock;
  bridgePanel.mounted = [c] { return c->mounted(); };
  bridgePanel.streaming = [c] { return c->streaming(); };
  bridgePanel.primary = [c] { return c->startOrStop(); };
  bridgePanel.sessionId = [c] { return c->sessionId(); };
  bridgePanel.sessionTitle = [c] { return c->sessionTitle(); };
  bridgePanel.transcribing = [c] { return c->phase() == Phase::Transcribing; };
  // The AI bar is made further down. This works because the lambda holds the extras and reads the
  // member only when it is called, so it must not be called during construction.
  bridgePanel.askSummary = [this] { detach(aiBar_->askAi(true), "AI summary"); };
  bridgePanel.llmConfig = deps_.llmConfig;
  callbacks_ = std::make_unique<BridgeCallbacks>(std::move(bridgePanel), *bridge_);

  // The resolver asks the controller for its speakers at each caption, so a changed name or colour
  // shows from the next caption on.
  pusher_ = std::make_unique<CaptionPusher>(
      *bridge_, *clock, [c](SpeakerTag tag, const std::optional<QString>& id, const std::optional<QString>& name) {
        const SpeakerRef speaker = c->speakers()->resolve(tag, id, name);
        return CaptionSpeaker{speaker->name, speaker->color};
      });

  AiBarPanel bar;
  bar.transcript = live_.transcript();
  bar.prefs = &live_.platform().preferences();
  bar.clock = clock;
  bar.llmConfig = deps_.llmConfig;
  bar.sessionId = [c] { return c->sessionId(); };
  bar.speakerLabel = [c](SpeakerTag tag, const std::optional<QString>& id) {
    return c->speakers()->resolve(tag, id)->label();
  };
  bar.mounted = [c] { return c->mounted(); };
  bar.toast = [c](const QString& m, bool ok) { c->showSnack(m, ok); };
  bar.quickAddHotword = [this] { quickAddHotword(); };
  bar.captureScreenshot = [this] { captureScreenshot(); };
  bar.newSegment = [c] { c->newSegment(); };
  bar.ensureAudio = [c] { detach(c->watchdog().ensureAudioAfterInterruption(), "capture check"); };
  bar.noteDialog = [this] { return showNoteDialog(context_); };
  bar.showGallery = [this](const QList<ScreenshotShot>& shots) {
    detach(showScreenshotGallery(context_, shots), "screenshot gallery");
  };
  aiBar_ = new AiBarState(std::move(bar), this);
  // A summary belongs to one session, so a session reset also clears it in the bar.
  connect(&live_, &LiveSessionController::sessionReset, aiBar_, &AiBarState::resetSummary);

  WindowModePanel modes;
  modes.mounted = [c] { return c->mounted(); };
  modes.hotkeyReady = [c] { return c->clickThroughHotkeyReady(); };
  // The current phase is stored before it is overwritten. Entering from "transcribing" therefore
  // remembers "transcribing", and leaving can put it back.
  modes.enterPassthrough = [c] {
    c->setPhaseBeforePassthrough(c->phase());
    c->setPhaseDirect(Phase::Passthrough);
  };
  // Back to the session's phase as it is now: a phase change while click-through was on has
  // already replaced "passthrough".
  modes.leavePassthrough = [c] {
    if (c->phase() == Phase::Passthrough) c->setPhaseDirect(c->phaseBeforePassthrough());
  };
  modes.toast = [c](const QString& m, bool ok) { c->showSnack(m, ok); };
  modes.closeOverlays = deps_.closeOverlays;
  Screens* screens = &live_.platform().screens();
  // The screens are looked up at each call, so the frame is fitted to the monitors present at that
  // moment.
  modes.reachableFrame = [screens](QRect frame) { return reachableFrame(*screens, frame, WindowModes::kPanelMinimum); };
  windowModes_ = new WindowModes(live_.platform().window(), std::move(modes), this);

  LiveSessionHooks hooks;
  hooks.syncBridge = [this] { callbacks_->syncBridge(); };
  hooks.maybeAutoAnnounce = [this] { callbacks_->maybeAutoAnnounce(); };
  hooks.pushCaptions = [this] { pushBridgeCaptions(); };
  hooks.startBridge = [this] { startBridge(); };
  hooks.clearBridge = [this] { callbacks_->clear(); };
  hooks.registerHotkey = [this] { registerHotkeys(); };
  hooks.applyClickThrough = [this] { windowModes_->applyClickThrough(); };
  // Handed over last, because the hooks use the callbacks, the pusher and the window modes, which
  // all exist only from here on.
  live_.setHooks(std::move(hooks));
}

LivePanelExtras::~LivePanelExtras() {
  // Ended first, so that coroutines still waiting find their token false and stop when they
  // resume.
  alive_.end();
  // A controller that is going calls no hooks any more.
  if (liveWhole_) live_.setHooks({});
}

bool LivePanelExtras::mounted() const { return alive_ && live_.mounted(); }

void LivePanelExtras::toast(const QString& message, bool ok) { live_.showSnack(message, ok); }

void LivePanelExtras::startBridge() {
  // The server is started before the handlers are put on it; the hook for clearing the bridge
  // takes only the handlers off again.
  deps_.server->start(live_.platform().preferences());
  callbacks_->install(*deps_.server);
}

void LivePanelExtras::pushBridgeCaptions() {
  pusher_->push(*live_.transcript(), live_.phase() == Phase::Transcribing, live_.sessionId());
}

// --- hot keys ---------------------------------------------------------------------------------

void LivePanelExtras::registerHotkeys() {
  HotKeys& keys = live_.platform().hotKeys();
  // The ready flag is set only when the system granted the key. The window modes read it through
  // `hotkeyReady`, so a refused key is known to them before click-through is switched on.
  const bool clickThrough = keys.registerHotKey(kClickThroughKey, [this] { windowModes_->toggleClickThrough(); });
  if (clickThrough && live_.mounted()) live_.setClickThroughHotkeyReady(true);
  keys.registerHotKey(kScreenshotKey, [this] { captureScreenshot(); });
}

// --- screenshots ------------------------------------------------------------------------------

void LivePanelExtras::captureScreenshot() { detach(runScreenshot(), "screenshot"); }

// The capture can outlast these extras, so its callbacks hold a token and the controller pointer
// instead of `this`. Each tests the token first, because the pointer may be used only while the
// token is true.
QCoro::Task<> LivePanelExtras::runScreenshot() {
  LiveSessionController* c = &live_;
  ShotPanel panel;
  panel.transcript = live_.transcript();
  panel.clock = &live_.clock();
  panel.sessionId = [c] { return c->sessionId(); };
  const AliveToken alive = alive_.token();
  panel.mounted = [c, alive] { return alive && c->mounted(); };
  panel.toast = [c, alive](const QString& m, bool ok) {
    if (alive) c->showSnack(m, ok);
  };
  panel.ensureAudio = [c, alive] {
    if (alive) detach(c->watchdog().ensureAudioAfterInterruption(), "capture check");
  };
  auto capture = ScreenshotCapture::capture(std::move(panel));
  co_await std::move(capture);
}

void LivePanelExtras::openScreenshotGallery() { aiBar_->openScreenshotGallery(); }

// --- the update check -------------------------------------------------------------------------

void LivePanelExtras::checkUpdate() { detach(runUpdateCheck(), "update check"); }

// Ends in one of three ways: a note that the version is current, an opened download page, or a
// failure message. The failure is kept in a flag so that nothing is shown before the check that
// the panel still exists.
QCoro::Task<> LivePanelExtras::runUpdateCheck() {
  const AliveToken alive = alive_.token();
  std::optional<UpdateInfo> update;
  bool failed = false;
  try {
    auto check = checkForUpdate();
    update = co_await std::move(check);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[update] check failed: %1").arg(loggedText(e.what())));
    failed = true;
  }
  // The token comes first in this test: when it is false, `live_` must not be read at all.
  if (!alive || !live_.mounted()) co_return;
  if (!failed && !update) {
    toast(QStringLiteral("已是最新版本（%1）").arg(kRunningVersion), true);
    co_return;
  }
  // The download page opens only as a web address, through the desktop's own handler.
  const QUrl url = update ? QUrl(update->url, QUrl::StrictMode) : QUrl();
  const bool web = url.isValid() && !url.host().isEmpty() &&
                   (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
  if (failed || !web) {
    toast(QStringLiteral("检查更新失败，请稍后重试"), false);
    co_return;
  }
  toast(QStringLiteral("发现新版本 %1，正在打开下载页").arg(update->version), true);
  // The desktop can refuse the address, and then this message follows the one that announced the
  // page.
  if (!QDesktopServices::openUrl(url)) toast(QStringLiteral("检查更新失败，请稍后重试"), false);
}

// --- the quick hot word -----------------------------------------------------------------------

void LivePanelExtras::quickAddHotword() { detach(runQuickHotword(), "quick hot word"); }

// Stores the word first and then, if recognition is running, syncs the list and reopens the
// channels one after another. A cancelled dialog gives no text and ends it quietly, and so does a
// word that was not added.
QCoro::Task<> LivePanelExtras::runQuickHotword() {
  const AliveToken alive = alive_.token();
  auto dialog = hotwordDialog ? hotwordDialog() : showHotwordDialog(context_);
  const std::optional<QString> text = co_await std::move(dialog);
  if (!alive || !live_.mounted() || !text) co_return;
  bool added = false;
  try {
    auto adding = live_.hotwords()->add(*text);
    added = co_await std::move(adding);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[hotword] not stored: %1").arg(QString::fromUtf8(e.what())));
  }
  // Each wait may have outlived the panel, so this test is repeated after every one of them.
  if (!alive || !live_.mounted() || !added) co_return;
  if (!live_.streaming()) co_return;  // the word takes effect at the next start

  const AsrConfig config = deps_.loadConfig();
  auto syncing = live_.opener().syncHotwords(config);
  const HotwordSync sync = co_await std::move(syncing);
  if (!alive || !live_.mounted()) co_return;
  if (sync == HotwordSync::Failed) {
    toast(QStringLiteral("热词设置没有生效，请稍后重试"), false);
    co_return;
  }
  co_await live_.clock().sleep(Millis(kHotwordRestartDelayMs));
  if (!alive || !live_.mounted()) co_return;
  // Loops over its own copy of the tags, since the enabled channels could change while a reopen is
  // awaited.
  for (SpeakerTag tag : QList<SpeakerTag>(live_.enabledTags())) {
    auto restart = live_.channels().reopen(tag);
    co_await std::move(restart);
    if (!alive || !live_.mounted()) co_return;
  }
  // Reached only after the last channel's reopen has finished.
  toast(QStringLiteral("热词已更新并应用"), true);
}

}  // namespace parlivo
