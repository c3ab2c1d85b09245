/*
 * Turns a live session's state into what the panel's QML binds to, and sends each control back to
 * the session or to a hook. State flows one way: bind() relays controller, transcript and store
 * signals as coarse change signals, and the getters then recompute from the controller on every
 * read. Controls run the other way, through controller_ or hooks_, and do nothing while their
 * target is absent. setContext or the controller constructor must come before attach, whose first
 * call is the only one that starts an owned controller. Callbacks that may outlast the panel carry
 * a token from alive_, which the destructor ends first.
 */
#include "panel/subtitle_panel_state.h"

#include <QFile>

#include "async/clock.h"
#include "async/detach.h"
#include "core_client/core_client.h"
#include "entry/app_context.h"
#include "entry/app_quit.h"
#include "extension_server/bridge_service.h"
#include "history/history_panel.h"
#include "host_clients/permissions.h"
#include "live/live_session_controller.h"
#include "live/name_prompt.h"
#include "live_extras/live_panel_extras.h"
#include "markdown/markdown_parser.h"
#include "parlivo/platform.h"
#include "screenshots/screenshot_viewer.h"
#include "speaker_editor/speaker_editor_state.h"
#include "theme/theme_flag.h"
#include "window_modes/window_modes.h"

namespace parlivo {
namespace {

// These labels are compared with the entries of missingPermissions() in _authorize, so they must
// match the controller's wording exactly. A changed label on one side would skip that permission
// request without an error.
const QString kMic = QStringLiteral("麦克风");
const QString kScreen = QStringLiteral("系统音频录制");

bool hasScreen(const char* file) {
  // For "DiagPanel" this looks up ":/qt/qml/Parlivo/DiagPanel.qml". The prefix has to match the
  // resource path of the QML module, or every screen reads as absent.
  return QFile::exists(QStringLiteral(":/qt/qml/Parlivo/") + QString::fromUtf8(file) + QStringLiteral(".qml"));
}

// The live panel lets go of a stored session that is about to be deleted (nothing when the
// controller has gone).
QCoro::Task<> releaseSession(QPointer<LiveSessionController> controller, qint64 id) {
  // The QPointer is a by-value parameter, so the coroutine frame keeps its own copy and does not
  // depend on the panel or on the lambda that called it.
  if (controller) co_await controller->sessionDeleting(id);
}

}  // namespace

// The system clock stands in until setContext brings the application's clock, so clock() has
// something to dereference from the start.
SubtitlePanelState::SubtitlePanelState(QObject* parent) : FeedHost(parent), clock_(&systemClock()) {
  // glassColor reads the theme flag as well as the controller's tint, so a theme change has to
  // announce the colour again.
  connect(&ThemeFlag::instance(), &ThemeFlag::lightChanged, this, &SubtitlePanelState::glassChanged);
}

// ownsController_ stays false here: attach does not start this controller, and the destructor
// neither disposes nor deletes it.
SubtitlePanelState::SubtitlePanelState(LiveSessionController* controller, Clock& clock, QObject* parent)
    : FeedHost(parent), controller_(controller), clock_(&clock) {
  connect(&ThemeFlag::instance(), &ThemeFlag::lightChanged, this, &SubtitlePanelState::glassChanged);
  bind();
}

SubtitlePanelState::~SubtitlePanelState() {
  // Ending the token first silences callbacks still held by panels, dialogs and timers. It also
  // makes showSnack return early if the controller sends a toast while it is being disposed below,
  // so no new timer starts during teardown.
  alive_.end();
  toastTimer_.reset();
  // The history panel holds a non-owning pointer to the controller's core client, so it is deleted
  // at once, before the controller, and not through deleteLater.
  delete historyPanel_.data();
  // The controller's dispose still runs the extras' hooks; the extras go before the controller.
  if (ownsController_ && controller_) controller_->dispose();
  if (ownsExtras_) delete extras_.data();
  if (ownsController_ && controller_) delete controller_.data();
}

void SubtitlePanelState::setContext(AppContext* context) {
  // The first controller wins: a second context, or a context for a panel that was handed a
  // controller, changes nothing.
  if (!context || controller_) return;
  context_ = context;
  clock_ = &context->clock();
  prompt_ = std::make_unique<DialogNamePrompt>(context->engine());
  LiveSessionDeps deps;
  deps.core = context->core();
  deps.platform = &context->platform();
  deps.clock = &context->clock();
  deps.prompt = prompt_.get();
  // Owned here, not by the QObject tree: it is disposed before it goes.
  controller_ = new LiveSessionController(std::move(deps));
  ownsController_ = true;
  LiveExtrasDeps extrasDeps;
  // This captures the panel without an alive token because these extras are owned and deleted in
  // the panel's own destructor.
  extrasDeps.closeOverlays = [this] {
    setShowSettings(false);
    setShowHistory(false);
  };
  extras_ = new LivePanelExtras(*controller_, std::move(extrasDeps));
  ownsExtras_ = true;
  // The hooks are filled before bind(), which emits controllerChanged. Bindings that wake on that
  // signal then find the extras and the hooks already in place.
  joinExtras();
  installEditorHook();
  bind();
  // Before the program ends, a running meeting stops and its lines are stored.
  if (AppQuit* quit = context->quit()) {
    // The quit step holds a QPointer because the panel may delete the controller before the
    // program quits; the step then finishes without doing anything.
    QPointer<LiveSessionController> controller(controller_);
    quit->addStep(controller_, [controller]() -> QCoro::Task<> {
      if (controller) co_await controller->stopForQuit();
    });
  }
}

void SubtitlePanelState::setExtras(LivePanelExtras* extras) {
  // Extras join only once, so those made by setContext also block a later call.
  if (!extras || extras_) return;
  extras_ = extras;
  joinExtras();
  // The extras property has no signal of its own and is announced through controllerChanged.
  emit controllerChanged();
}

// Needs extras_ to be set and its windowModes() to be non-null, since both are dereferenced here.
// The hooks capture QPointers, so they turn into no-ops once the extras are gone. setHooks
// replaces the whole struct, so calling it after this drops what is filled in here.
void SubtitlePanelState::joinExtras() {
  const QPointer<LivePanelExtras> x = extras_;
  const QPointer<WindowModes> modes = x->windowModes();
  // Field by field: the seams other parts fill stay as they are.
  hooks_.enterMini = [modes] {
    if (modes) modes->enterMini();
  };
  hooks_.setClickThrough = [modes](bool on) {
    if (modes) modes->setClickThrough(on);
  };
  hooks_.captureScreenshot = [x] {
    if (x) x->captureScreenshot();
  };
  hooks_.quickAddHotword = [x] {
    if (x) x->quickAddHotword();
  };
  hooks_.checkUpdate = [x] {
    if (x) x->checkUpdate();
  };
  hooks_.showScreenshotViewer = [this](QStringList paths, int index) {
    // The path is copied out before paths is moved in the call below. value() gives an empty
    // string for an index outside the list, where operator[] would require a valid one.
    const QString path = paths.value(index);
    detach(parlivo::showScreenshotViewer(panelItem_, path, std::move(paths), index), "screenshot viewer");
  };
  hooks_.markdownToPlain = [](const QString& text) { return parlivo::markdownToPlain(text); };
  connect(modes, &WindowModes::clickThroughChanged, this, [this, modes] {
    if (modes) setClickThroughShown(modes->clickThrough());
  });
  // The signal reports later changes only, so the present state is read once by hand.
  setClickThroughShown(modes->clickThrough());
  // Extras may join after attach has already run, in which case they would have missed the dialog
  // context.
  if (panelItem_) x->setDialogContext(panelItem_);
}

void SubtitlePanelState::installEditorHook() {
  // The controller and the panel item are checked when the hook is called, not when it is
  // installed: setContext installs it before attach supplies the item.
  hooks_.openSpeakerEditor = [this](SpeakerRef speaker, QList<EntryRef> entries, EntryRef anchor) {
    if (!controller_ || !panelItem_ || !speaker) return;
    SpeakerEditorArgs args;
    args.speaker = std::move(speaker);
    args.config = controller_->speakers();
    args.controller = controller_->transcript();
    // The core client belongs to the application's context and outlives the editor.
    args.core = std::shared_ptr<CoreClient>(std::shared_ptr<CoreClient>(), &controller_->core());
    args.entries = std::move(entries);
    args.entry = std::move(anchor);
    const AliveToken alive = alive_.token();
    args.onToast = [this, alive](const QString& message, bool ok) {
      if (alive) showSnack(message, ok);
    };
    // The token is tested first, so that controller_, a member of this object, is not read once
    // the panel has gone.
    args.isListening = [this, alive](SpeakerTag tag) { return alive && controller_ && controller_->isDiarizing(tag); };
    detach(showSpeakerEditor(panelItem_, std::move(args)), "[speaker editor] open");
  };
}

// Both ways of getting a controller end here. The connections use this object as context and the
// controller or its parts as sender, so Qt drops them when either side is destroyed.
void SubtitlePanelState::bind() {
  if (!controller_) return;
  LiveSessionController* c = controller_;
  auto state = [this] { emit stateChanged(); };
  connect(c, &LiveSessionController::phaseChanged, this, [this, c] {
    // The phase is remembered before stateChanged goes out, because emptyPhase reads it in
    // response. Going from NetError to Passthrough leaves NetError here, and the empty state keeps
    // showing it.
    if (c->phase() != Phase::Passthrough) lastPhase_ = c->phase();
    emit stateChanged();
  });
  // A controller already in passthrough has no earlier phase to offer, so Idle takes its place.
  lastPhase_ = c->phase() == Phase::Passthrough ? Phase::Idle : c->phase();
  // The braced list deduces a single pointer type, so a signal with other parameters cannot join
  // it and needs its own connect, as toast has.
  for (auto signal : {&LiveSessionController::streamingChanged, &LiveSessionController::channelsChanged,
                      &LiveSessionController::pausedChanged, &LiveSessionController::statusChanged,
                      &LiveSessionController::sessionChanged, &LiveSessionController::permissionsChanged,
                      &LiveSessionController::directionLabelChanged})
    connect(c, signal, this, state);
  connect(c, &LiveSessionController::showOnboardingChanged, this, &SubtitlePanelState::overlaysChanged);
  connect(c, &LiveSessionController::tintChanged, this, &SubtitlePanelState::glassChanged);
  connect(c, &LiveSessionController::toast, this, [this](const QString& message, bool ok) { showSnack(message, ok); });
  // The service-error text follows the transcript's status line and whether lines are saved.
  connect(c->transcript(), &TranscriptController::changed, this, [this] {
    emit contentChanged();
    emit stateChanged();
  });
  connect(c->transcript()->storeHealth(), &StoreHealth::changed, this, state);
  // Bindings may have been evaluated before there was a controller; these two signals make them
  // read again.
  emit controllerChanged();
  emit stateChanged();
}

// The item is passed on at every call, so a new item replaces the old one for prompts and dialogs.
// Start-up runs at the first call only, and only for a controller made by setContext.
void SubtitlePanelState::attach(QQuickItem* panelItem) {
  panelItem_ = panelItem;
  if (prompt_) prompt_->setContext(panelItem);
  if (extras_) extras_->setDialogContext(panelItem);
  if (attached_) return;
  attached_ = true;
  if (ownsController_ && controller_) controller_->startUp();
}

TranscriptController* SubtitlePanelState::transcript() const {
  return controller_ ? controller_->transcript() : nullptr;
}

QObject* SubtitlePanelState::transcriptObject() const { return transcript(); }

SpeakerConfig* SubtitlePanelState::speakers() const { return controller_ ? controller_->speakers() : nullptr; }

std::function<QString(const QString&)> SubtitlePanelState::markdownToPlain() const { return hooks_.markdownToPlain; }

bool SubtitlePanelState::hasContent() const { return transcript() && transcript()->hasContent(); }

void SubtitlePanelState::setShowSettings(bool on) {
  if (showSettings_ == on) return;
  showSettings_ = on;
  emit overlaysChanged();
}

// The flag can be on while no panel is open: if the area is not there yet, openHistory returns and
// setHistoryArea opens the panel later.
void SubtitlePanelState::setShowHistory(bool on) {
  if (showHistory_ == on) return;
  showHistory_ = on;
  if (on)
    openHistory();
  else
    closeHistory();
  emit overlaysChanged();
}

void SubtitlePanelState::setHistoryArea(QQuickItem* area) {
  historyArea_ = area;
  if (showHistory_) openHistory();
}

void SubtitlePanelState::openHistory() {
  // An open panel is kept, which lets both setShowHistory and setHistoryArea call this without
  // making a second one.
  if (historyPanel_ || !historyArea_ || !controller_) return;
  historyPanel_ = openHistoryPanel(historyArea_, historyServices());
}

// Without a controller the services come back with nothing filled in. Otherwise the callbacks that
// touch this object test the alive token first, since the history panel may still have work
// running when this state is destroyed.
HistoryServices SubtitlePanelState::historyServices() {
  const AliveToken alive = alive_.token();
  HistoryServices services;
  if (!controller_) return services;
  // The controller's client outlives every panel this state opens.
  services.core = std::shared_ptr<CoreClient>(&controller_->core(), [](CoreClient*) {});
  services.platform = &controller_->platform();
  services.clock = clock_;
  services.toast = [this, alive](const QString& message, bool ok) {
    if (alive) showSnack(message, ok);
  };
  services.close = [this, alive] {
    if (alive) setShowHistory(false);
  };
  services.renamed = [this, alive](qint64 id, const QString& title) {
    if (alive && controller_) controller_->sessionRenamed(id, title);
  };
  services.showScreenshotViewer = [this, alive](const QString& path, const QStringList& paths, int index) {
    if (alive) detach(parlivo::showScreenshotViewer(panelItem_, path, paths, index), "screenshot viewer");
  };
  services.showScreenshotGallery = [this, alive](const QList<ScreenshotShot>& shots) {
    if (alive) detach(showScreenshotGallery(panelItem_, shots), "screenshot gallery");
  };
  // No token is needed here: the lambda captures only the controller's QPointer and uses nothing
  // of this object.
  services.deleting = [controller = controller_](qint64 id) { return releaseSession(controller, id); };
  return services;
}

void SubtitlePanelState::closeHistory() {
  if (!historyPanel_) return;
  // The close may come from the panel's own button: it goes once that handler has returned.
  QQuickItem* panel = historyPanel_;
  // Clearing the pointer now lets openHistory make a fresh panel even while the old one still
  // waits for its deletion.
  historyPanel_.clear();
  // deleteLater takes effect only back in the event loop, so until then the old panel is hidden
  // and takes no input.
  panel->setVisible(false);
  panel->setEnabled(false);
  panel->deleteLater();
}

void SubtitlePanelState::setShowDiag(bool on) {
  if (showDiag_ == on) return;
  showDiag_ = on;
  emit overlaysChanged();
}

bool SubtitlePanelState::showOnboarding() const { return controller_ && controller_->showOnboarding(); }

// --- what the screen shows

panel::Pill SubtitlePanelState::pill() const {
  if (!controller_) return panel::statusPill(Phase::Idle, false);
  return panel::statusPill(controller_->shownPhase(), controller_->pausedWithoutStream());
}

Phase SubtitlePanelState::emptyPhase() const {
  if (!controller_) return Phase::Idle;
  // In passthrough the remembered phase is used; otherwise it is shownPhase(), the same source the
  // pill reads, so the two agree.
  return controller_->phase() == Phase::Passthrough ? lastPhase_ : controller_->shownPhase();
}

QVariantMap SubtitlePanelState::emptyState() const {
  return panel::toVariant(
      panel::emptyFor(emptyPhase(), controller_ ? controller_->serviceErrorTextOrEmpty() : QString()));
}

bool SubtitlePanelState::streaming() const { return controller_ && controller_->streaming(); }

bool SubtitlePanelState::orbError() const {
  if (!controller_) return false;
  const Phase shown = controller_->shownPhase();
  return shown == Phase::NetError || shown == Phase::TaskError;
}

QVariantList SubtitlePanelState::channelButtons() const {
  QVariantList out;
  for (const panel::ChannelButton& b : panel::channelButtons()) {
    // Without a controller the buttons are still listed, with none selected.
    const bool selected = controller_ && controller_->enabledTags().contains(b.tag);
    out << QVariantMap{{QStringLiteral("tag"), speakerTagName(b.tag)},
                       {QStringLiteral("text"), b.text},
                       {QStringLiteral("icon"), b.icon},
                       {QStringLiteral("hint"), b.hint},
                       {QStringLiteral("selected"), selected}};
  }
  return out;
}

QString SubtitlePanelState::windowTitle() const {
  return panel::windowTitle(controller_ ? controller_->sessionTitle() : std::nullopt);
}

QString SubtitlePanelState::serviceError() const {
  if (!controller_) return {};
  // A meeting that is not being saved is told beside the recognition's own trouble.
  QStringList texts;
  // Empty texts are left out so that join adds a line break only between two real messages; one
  // message alone stands without a blank line.
  for (const QString& t :
       {controller_->serviceErrorTextOrEmpty(), controller_->transcript()->storeHealth()->bannerText()})
    if (!t.isEmpty()) texts << t;
  return texts.join(QLatin1Char('\n'));
}

QString SubtitlePanelState::permissionBanner() const {
  if (!controller_ || controller_->missingPermissions().isEmpty()) return {};
  return panel::permissionBannerText(controller_->missingPermissions());
}

// Only records what the window reports and does not switch click-through itself. The menu entries
// are built from this flag and share its signal.
void SubtitlePanelState::setClickThroughShown(bool on) {
  if (clickThrough_ == on) return;
  clickThrough_ = on;
  emit clickThroughChanged();
}

QVariantList SubtitlePanelState::menuEntries() const {
  QVariantList out;
  for (const panel::MenuEntry& e : panel::menuEntries(clickThrough_)) out << panel::toVariant(e);
  return out;
}

// The Light tint is a strength and is independent of the light theme, so each tint has a colour
// for both themes. The values are ARGB and fromRgba keeps their alpha: the Light tint has alpha
// 0xE0 (224 of 255) in the light theme and 0x8C (140) in the dark one.
QColor SubtitlePanelState::glassColor() const {
  const GlassTint tint = controller_ ? controller_->tint() : GlassTint::Medium;
  const bool light = ThemeFlag::isLight();
  switch (tint) {
    case GlassTint::Light:
      return QColor::fromRgba(light ? 0xE0FFFFFF : 0x8C1A1F2B);
    case GlassTint::Heavy:
      return QColor::fromRgba(light ? 0xFDFFFFFF : 0xF2101319);
    case GlassTint::Medium:
      // Medium leaves the switch for the return below, which also serves a panel without a
      // controller.
      break;
  }
  return QColor::fromRgba(light ? 0xF5F8F9FC : 0xCC1A1E28);
}

QString SubtitlePanelState::directionLabel() const {
  return controller_ ? controller_->directionLabelOrEmpty() : QString();
}

QVariantMap SubtitlePanelState::screens() const {
  return {{QStringLiteral("settings"), hasScreen("SettingsPanel")},
          {QStringLiteral("history"), hasScreen("HistoryPanel")},
          {QStringLiteral("onboarding"), hasScreen("OnboardingOverlay")},
          {QStringLiteral("diag"), hasScreen("DiagPanel")},
          {QStringLiteral("aiBar"), hasScreen("AiBar")}};
}

void SubtitlePanelState::setBridgeServer(BridgeService* server) {
  if (bridgeServer_ == server) return;
  bridgeServer_ = server;
  emit bridgeServerChanged();
}

BridgeService* SubtitlePanelState::bridgeServer() const {
  // The QPointer empties itself when the given server is destroyed, so the getter then falls back
  // to the process's server and does not return null.
  return bridgeServer_ ? bridgeServer_.data() : &BridgeService::instance();
}

QObject* SubtitlePanelState::bridgeServerObject() const { return bridgeServer(); }

// --- the controls

void SubtitlePanelState::primary() {
  if (controller_) controller_->primary();
}

void SubtitlePanelState::toggleChannel(const QString& tagName) {
  if (controller_) controller_->toggleChannel(tagName);
}

void SubtitlePanelState::renameSession() {
  if (controller_) controller_->renameSession();
}

void SubtitlePanelState::enterMini() {
  if (hooks_.enterMini) hooks_.enterMini();
}

// The values have to match those of panel::menuEntries; an unknown one is ignored.
void SubtitlePanelState::menuSelected(const QString& value) {
  if (value == QStringLiteral("history")) {
    setShowHistory(true);
  } else if (value == QStringLiteral("new")) {
    if (controller_) controller_->newSession();
  } else if (value == QStringLiteral("segment")) {
    if (controller_) controller_->newSegment();
  } else if (value == QStringLiteral("shot")) {
    if (hooks_.captureScreenshot) hooks_.captureScreenshot();
  } else if (value == QStringLiteral("hotword")) {
    if (hooks_.quickAddHotword) hooks_.quickAddHotword();
  } else if (value == QStringLiteral("mini")) {
    enterMini();
  } else if (value == QStringLiteral("pass")) {
    // Asks for the opposite of what is shown. clickThrough_ changes only when the window modes
    // report back through setClickThroughShown, so a request that has no effect leaves the menu as
    // it was.
    if (hooks_.setClickThrough) hooks_.setClickThrough(!clickThrough_);
  } else if (value == QStringLiteral("guide")) {
    if (controller_) controller_->setShowOnboarding(true);
  } else if (value == QStringLiteral("update")) {
    if (hooks_.checkUpdate) hooks_.checkUpdate();
  } else if (value == QStringLiteral("diag")) {
    setShowDiag(!showDiag_);
  }
}

void SubtitlePanelState::emptyAction(const QString& action) {
  if (action == QStringLiteral("openSettings")) setShowSettings(true);
}

void SubtitlePanelState::startWindowDrag() {
  if (controller_) controller_->platform().window().startDragging();
}

void SubtitlePanelState::authorize() { detach(_authorize(), "permission requests"); }

// The panel can be destroyed during each wait, so the token is tested after every co_await before
// a member is touched. The token and the list are locals in the coroutine frame and stay readable
// either way.
QCoro::Task<> SubtitlePanelState::_authorize() {
  if (!controller_) co_return;
  const AliveToken alive = alive_.token();
  const QStringList missing = controller_->missingPermissions();
  if (missing.contains(kMic)) co_await Permissions::requestMic();
  if (!alive) co_return;
  // The screen request starts only after the microphone request has finished, so the two do not
  // run at the same time.
  if (missing.contains(kScreen)) co_await Permissions::requestScreen();
  if (!alive || !controller_) co_return;
  // The banner is built from the controller's missing list, so the controller is asked to check
  // again after the requests.
  controller_->checkPermissions();
}

void SubtitlePanelState::openScreenSettings() { detach(Permissions::openScreenSettings(), "open the screen settings"); }

void SubtitlePanelState::revealApp() { detach(Permissions::revealApp(), "reveal the application"); }

void SubtitlePanelState::setHover(const QString& text) {
  // An unset hint differs from an empty text, so hovering a region with no text stores an empty
  // string; hintIsDefault treats both alike.
  if (hoverHint_ == text) return;
  hoverHint_ = text;
  emit hintChanged();
}

// Entering A, then B, then leaving A finds B stored and keeps it; only leaving B clears the hint.
void SubtitlePanelState::clearHover(const QString& text) {
  // The next region may have been entered before this one reports that it was left.
  if (!hoverHint_ || *hoverHint_ != text) return;
  hoverHint_.reset();
  emit hintChanged();
}

void SubtitlePanelState::showSnack(const QString& message, bool ok) {
  if (!alive_) return;
  toast_ = message;
  toastOk_ = ok;
  const AliveToken alive = alive_.token();
  // Assigning the new timer destroys the previous one, whose timeout would cut the newer message
  // short: with toasts at 0 and 1000 ms, the second is due to end at 3600 ms, not at 2600 ms.
  toastTimer_ = clock_->start(Millis(kToastMs), false, [this, alive] {
    if (!alive) return;
    toast_.reset();
    emit toastChanged();
  });
  emit toastChanged();
}

void SubtitlePanelState::openSpeakerEditor(SpeakerRef speaker, QList<EntryRef> entries, EntryRef anchor) {
  if (hooks_.openSpeakerEditor) hooks_.openSpeakerEditor(std::move(speaker), std::move(entries), std::move(anchor));
}

void SubtitlePanelState::showScreenshotViewer(QStringList paths, int index) {
  if (hooks_.showScreenshotViewer) hooks_.showScreenshotViewer(std::move(paths), index);
}

}  // namespace parlivo
