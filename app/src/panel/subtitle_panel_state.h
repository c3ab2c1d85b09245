// The screen state of the live panel `SubtitlePanel`: what its window bar, banners, controls,
// status pill, empty state, hint bar and toast show, and which operation each control runs.
// The session logic is the LiveSessionController's; this object reads it and maps it to texts
// (panel_texts.h), holds the screen's own switches (overlays, diagnostics, hover hint, toast)
// and forwards the controls. Parts of the panel that other screens fill in (the mini orb,
// click-through, screenshots, hot words, the update check, the screenshot viewer) are seams:
// each does nothing until its part sets it. A panel made with the app's context opens the
// speaker editor itself.
//
// The root screen makes it with the app's context (it then makes and owns the controller and the
// panel's extras, which fill the seams); tests hand it a controller and a clock, and may join
// extras made over that controller (setExtras).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "common/alive_guard.h"
#include "entry/app_context.h"
#include "feed/feed_host.h"
#include "live/live_session_controller.h"
#include "live/phase.h"
#include "live_extras/live_panel_extras.h"
#include "panel/panel_texts.h"
#include "speakers/speaker_info.h"
#include "transcript/transcript_entry.h"

namespace parlivo {

class BridgeService;
class Clock;
class ClockTimer;
class DialogNamePrompt;
struct HistoryServices;

// What the panel's later parts plug in; every one is a no-op until set.
struct PanelHooks {
  std::function<void()> enterMini;
  std::function<void(bool on)> setClickThrough;
  std::function<void()> captureScreenshot;
  std::function<void()> quickAddHotword;
  std::function<void()> checkUpdate;
  std::function<void(SpeakerRef speaker, QList<EntryRef> entries, EntryRef anchor)> openSpeakerEditor;
  std::function<void(QStringList paths, int index)> showScreenshotViewer;
  std::function<QString(const QString&)> markdownToPlain;
};

class SubtitlePanelState : public FeedHost {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(parlivo::AppContext* context READ context WRITE setContext NOTIFY controllerChanged)
  Q_PROPERTY(parlivo::LiveSessionController* controller READ controller NOTIFY controllerChanged)
  Q_PROPERTY(parlivo::LivePanelExtras* extras READ extras NOTIFY controllerChanged)
  Q_PROPERTY(QObject* transcript READ transcriptObject NOTIFY controllerChanged)
  Q_PROPERTY(bool hasContent READ hasContent NOTIFY contentChanged)
  Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY overlaysChanged)
  Q_PROPERTY(bool showHistory READ showHistory WRITE setShowHistory NOTIFY overlaysChanged)
  Q_PROPERTY(bool showDiag READ showDiag WRITE setShowDiag NOTIFY overlaysChanged)
  Q_PROPERTY(bool showOnboarding READ showOnboarding NOTIFY overlaysChanged)
  Q_PROPERTY(QString hoverHint READ hoverHint NOTIFY hintChanged)
  Q_PROPERTY(QString hintText READ hintText NOTIFY hintChanged)
  Q_PROPERTY(bool hintIsDefault READ hintIsDefault NOTIFY hintChanged)
  Q_PROPERTY(QString toast READ toast NOTIFY toastChanged)
  Q_PROPERTY(bool toastOk READ toastOk NOTIFY toastChanged)
  Q_PROPERTY(QString pillText READ pillText NOTIFY stateChanged)
  Q_PROPERTY(parlivo::PillKinds::PillKind pillKind READ pillKind NOTIFY stateChanged)
  Q_PROPERTY(QVariantMap emptyState READ emptyState NOTIFY stateChanged)
  Q_PROPERTY(bool streaming READ streaming NOTIFY stateChanged)
  // The mini orb turns amber in the network-error and service-error phases.
  Q_PROPERTY(bool orbError READ orbError NOTIFY stateChanged)
  Q_PROPERTY(QString primaryText READ primaryText NOTIFY stateChanged)
  Q_PROPERTY(QString primaryIcon READ primaryIcon NOTIFY stateChanged)
  Q_PROPERTY(QString primaryHint READ primaryHint NOTIFY stateChanged)
  Q_PROPERTY(bool primaryDanger READ streaming NOTIFY stateChanged)
  Q_PROPERTY(QVariantList channelButtons READ channelButtons NOTIFY stateChanged)
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY stateChanged)
  Q_PROPERTY(QString serviceError READ serviceError NOTIFY stateChanged)
  Q_PROPERTY(QString permissionBanner READ permissionBanner NOTIFY stateChanged)
  Q_PROPERTY(bool clickThrough READ clickThrough NOTIFY clickThroughChanged)
  Q_PROPERTY(QString clickThroughBanner READ clickThroughBanner CONSTANT)
  Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY clickThroughChanged)
  Q_PROPERTY(QColor glassColor READ glassColor NOTIFY glassChanged)
  Q_PROPERTY(QString directionLabel READ directionLabel NOTIFY stateChanged)
  Q_PROPERTY(QString defaultHint READ defaultHint CONSTANT)
  // Which later screens exist in this build (their QML files are in the module).
  Q_PROPERTY(QVariantMap screens READ screens CONSTANT)
  // The extension server the settings panel shows.
  Q_PROPERTY(QObject* bridgeServer READ bridgeServerObject NOTIFY bridgeServerChanged)

 public:
  static constexpr int kToastMs = 2600;

  explicit SubtitlePanelState(QObject* parent = nullptr);
  // A panel over a controller made elsewhere (tests).
  SubtitlePanelState(LiveSessionController* controller, Clock& clock, QObject* parent = nullptr);
  ~SubtitlePanelState() override;

  AppContext* context() const { return context_; }
  // Makes and owns the controller for the app (once).
  void setContext(AppContext* context);
  LiveSessionController* controller() const { return controller_; }
  LivePanelExtras* extras() const { return extras_; }
  // Joins extras made over this panel's controller (not owned): fills the seams from them and
  // follows their click-through.
  void setExtras(LivePanelExtras* extras);
  TranscriptController* transcript() const override;
  QObject* transcriptObject() const;
  SpeakerConfig* speakers() const override;
  Clock& clock() const override { return *clock_; }
  void setHooks(PanelHooks hooks) { hooks_ = std::move(hooks); }
  const PanelHooks& hooks() const { return hooks_; }
  std::function<QString(const QString&)> markdownToPlain() const override;

  bool hasContent() const;
  bool showSettings() const { return showSettings_; }
  void setShowSettings(bool on);
  bool showHistory() const { return showHistory_; }
  void setShowHistory(bool on);
  bool showDiag() const { return showDiag_; }
  void setShowDiag(bool on);
  bool showOnboarding() const;
  QString hoverHint() const { return hoverHint_.value_or(QString()); }
  QString hintText() const { return panel::hintText(hoverHint_); }
  bool hintIsDefault() const { return !hoverHint_ || hoverHint_->isEmpty(); }
  QString defaultHint() const { return panel::defaultHint(); }
  QString toast() const { return toast_.value_or(QString()); }
  bool toastOk() const { return toastOk_; }

  panel::Pill pill() const;
  QString pillText() const { return pill().text; }
  PillKind pillKind() const { return pill().kind; }
  QVariantMap emptyState() const;
  bool streaming() const;
  bool orbError() const;
  QString primaryText() const { return panel::primaryButton(streaming()).text; }
  QString primaryIcon() const { return panel::primaryButton(streaming()).icon; }
  QString primaryHint() const { return panel::primaryButton(streaming()).hint; }
  QVariantList channelButtons() const;
  QString windowTitle() const;
  QString serviceError() const;
  QString permissionBanner() const;
  bool clickThrough() const { return clickThrough_; }
  // Click-through's part tells the panel when it changes.
  void setClickThroughShown(bool on);
  QString clickThroughBanner() const { return panel::clickThroughBannerText(); }
  QVariantList menuEntries() const;
  QColor glassColor() const;
  QString directionLabel() const override;
  QVariantMap screens() const;

  // The one place where the panel is handed its extension server (the part that starts it calls
  // this). Until then the settings show the process's server, which reads as starting while
  // nothing has started it.
  void setBridgeServer(BridgeService* server);
  BridgeService* bridgeServer() const;
  QObject* bridgeServerObject() const;

  // The phase the empty state shows: in passthrough, the one from before it.
  Phase emptyPhase() const;

  // --- the controls
  Q_INVOKABLE void primary();
  Q_INVOKABLE void toggleChannel(const QString& tagName);
  Q_INVOKABLE void menuSelected(const QString& value);
  Q_INVOKABLE void renameSession();
  Q_INVOKABLE void enterMini();
  Q_INVOKABLE void emptyAction(const QString& action);
  Q_INVOKABLE void startWindowDrag();
  // The permission banner's actions: "授权", "设置", "访达".
  Q_INVOKABLE void authorize();
  Q_INVOKABLE void openScreenSettings();
  Q_INVOKABLE void revealApp();
  // A hint region: the pointer entered (its text) or left it.
  Q_INVOKABLE void setHover(const QString& text);
  Q_INVOKABLE void clearHover(const QString& text);
  // The toast: 2.6 s, success (`ok`) or warning; a new one replaces the current one.
  Q_INVOKABLE void showSnack(const QString& message, bool ok = true) override;
  // The panel is on screen: the dialog context for prompts, and the controller's start-up (of
  // a controller this panel made).
  Q_INVOKABLE void attach(QQuickItem* panelItem);
  // The item the history panel fills while `showHistory` is set.
  Q_INVOKABLE void setHistoryArea(QQuickItem* area);
  // The open history panel, if any.
  QQuickItem* historyPanel() const { return historyPanel_; }
  // What the history panel is given: the core, the toast, its close, and the live panel's part
  // in a rename or a deletion of a stored session.
  HistoryServices historyServices();

  // The feed's seams.
  void openSpeakerEditor(SpeakerRef speaker, QList<EntryRef> entries, EntryRef anchor) override;
  void showScreenshotViewer(QStringList paths, int index) override;

  QCoro::Task<> _authorize();

 signals:
  void controllerChanged();
  void contentChanged();
  void overlaysChanged();
  void hintChanged();
  void toastChanged();
  void stateChanged();
  void clickThroughChanged();
  void glassChanged();
  void bridgeServerChanged();

 private:
  void bind();
  void joinExtras();
  void openHistory();
  void closeHistory();
  // The speaker editor over the panel's item, on the controller's registry and transcript.
  void installEditorHook();

  QPointer<AppContext> context_;
  QPointer<LiveSessionController> controller_;
  bool ownsController_ = false;
  QPointer<LivePanelExtras> extras_;
  bool ownsExtras_ = false;
  QPointer<QQuickItem> panelItem_;
  QPointer<QQuickItem> historyArea_;
  QPointer<QQuickItem> historyPanel_;
  std::unique_ptr<DialogNamePrompt> prompt_;
  Clock* clock_ = nullptr;
  PanelHooks hooks_;
  bool attached_ = false;
  QPointer<BridgeService> bridgeServer_;
  AliveGuard alive_;

  bool showSettings_ = false;
  bool showHistory_ = false;
  bool showDiag_ = false;
  std::optional<QString> hoverHint_;
  std::optional<QString> toast_;
  bool toastOk_ = true;
  std::unique_ptr<ClockTimer> toastTimer_;
  bool clickThrough_ = false;
  Phase lastPhase_ = Phase::Idle;  // the latest phase that is not passthrough
};

}  // namespace parlivo
