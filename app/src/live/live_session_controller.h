// The live panel's state object: the phase of its session with its effects, the start and stop
// of a recording, start-up and disposal; its parts do the rest: the channels' runs, how a stream
// is opened, the recognition watchdog, the caption translation, the session being recorded, the
// preferences and the permission check (LiveParts). The parts reach the controller only through
// LiveAccess, which it implements, and tell it what changed; only the controller emits its
// signals. The QML panel binds to the properties and calls the invokables; everything runs
// without a window. Every asynchronous step checks after each wait that the panel and its run
// are still there (LiveLife): a stop ends every step under way.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core_client/records.h"
#include "live/live_access.h"
#include "live/live_life.h"
#include "live/live_parts.h"
#include "live/live_session_deps.h"
#include "live/phase.h"
#include "live/tray_notices.h"
#include "speakers/speaker_config.h"
#include "theme/glass_tint.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

class AudioService;
class HotwordStore;

class LiveSessionController : public QObject, private LiveAccess {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with the live panel")

  Q_PROPERTY(parlivo::Phases::Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString phaseName READ phaseText NOTIFY phaseChanged)
  // The phase saved while click-through shows "passthrough".
  Q_PROPERTY(parlivo::Phases::Phase phaseBeforePassthrough READ phaseBeforePassthrough WRITE setPhaseBeforePassthrough
                 NOTIFY phaseChanged)
  Q_PROPERTY(bool streaming READ streaming NOTIFY streamingChanged)
  Q_PROPERTY(bool anyStreamLive READ anyStreamLive NOTIFY streamingChanged)
  Q_PROPERTY(QStringList enabledChannels READ enabledChannels NOTIFY channelsChanged)
  Q_PROPERTY(bool selfEnabled READ selfEnabled NOTIFY channelsChanged)
  Q_PROPERTY(bool othersEnabled READ othersEnabled NOTIFY channelsChanged)
  Q_PROPERTY(QStringList pausedChannels READ pausedChannels NOTIFY pausedChanged)
  // A channel is paused for silence and no recognition stream is open ("已暂停 · 无语音").
  Q_PROPERTY(bool pausedWithoutStream READ pausedWithoutStream NOTIFY pausedChanged)
  Q_PROPERTY(QString serviceErrorText READ serviceErrorTextOrEmpty NOTIFY statusChanged)
  Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
  Q_PROPERTY(QString sessionId READ sessionIdText NOTIFY sessionChanged)
  Q_PROPERTY(QString sessionTitle READ sessionTitleOrEmpty NOTIFY sessionChanged)
  Q_PROPERTY(QStringList missingPermissions READ missingPermissions NOTIFY permissionsChanged)
  Q_PROPERTY(double selfLevel READ selfLevel NOTIFY levelsChanged)
  Q_PROPERTY(double othersLevel READ othersLevel NOTIFY levelsChanged)
  Q_PROPERTY(QString directionLabel READ directionLabelOrEmpty NOTIFY directionLabelChanged)
  Q_PROPERTY(parlivo::GlassTints::GlassTint tint READ tint WRITE setTint NOTIFY tintChanged)
  Q_PROPERTY(bool pauseIdle READ pauseIdle WRITE setPauseIdle NOTIFY pauseIdleChanged)
  Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY showOnboardingChanged)
  Q_PROPERTY(bool clickThroughHotkeyReady READ clickThroughHotkeyReady WRITE setClickThroughHotkeyReady NOTIFY
                 clickThroughHotkeyReadyChanged)
  Q_PROPERTY(parlivo::TranscriptController* transcript READ transcript CONSTANT)
  Q_PROPERTY(parlivo::SpeakerConfig* speakers READ speakers CONSTANT)
  Q_PROPERTY(QObject* hotwords READ hotwordsObject CONSTANT)
  Q_PROPERTY(QObject* audio READ audioObject CONSTANT)

 public:
  explicit LiveSessionController(LiveSessionDeps deps, QObject* parent = nullptr);
  ~LiveSessionController() override;

  void setHooks(LiveSessionHooks hooks) { hooks_ = std::move(hooks); }
  const LiveTimings& timings() const { return timings_; }

  // --- the parts
  ChannelRuns& channels() const { return parts_->channels; }
  StreamOpener& opener() const { return parts_->opener; }
  RecognitionWatchdog& watchdog() const { return parts_->watchdog; }
  CurrentSession& session() const { return parts_->session; }

  // --- what the screen reads
  Phase phase() const override { return phase_; }
  // The phase as the pill, the orb and the empty state show it: a recording whose open streams
  // have all lost their connection shows the network error while the core reconnects. The
  // meeting's own phase (the extension's status, the greeting, the notices) stays transcribing.
  Phase shownPhase() const;
  QString phaseText() const { return phaseName(phase_); }
  Phase phaseBeforePassthrough() const { return phaseBeforePassthrough_; }
  void setPhaseBeforePassthrough(Phase phase);
  // A recognition stream is open, or a start or recognition is under way.
  bool streaming() const override;
  bool anyStreamLive() const { return channels().anyStreamLive(); }
  bool isLive(SpeakerTag tag) const { return channels().isLive(tag); }
  bool isConnected(SpeakerTag tag) const { return channels().isConnected(tag); }
  bool isDiarizing(SpeakerTag tag) const { return channels().isDiarizing(tag); }
  const QList<SpeakerTag>& enabledTags() const override { return enabledTags_; }
  QStringList enabledChannels() const;
  bool selfEnabled() const { return enabledTags_.contains(SpeakerTag::SelfSpeaker); }
  bool othersEnabled() const { return enabledTags_.contains(SpeakerTag::Others); }
  const QList<SpeakerTag>& pausedTags() const { return watchdog().pausedTags(); }
  bool isPaused(SpeakerTag tag) const { return watchdog().isPaused(tag); }
  QStringList pausedChannels() const;
  bool pausedWithoutStream() const { return !pausedTags().isEmpty() && !anyStreamLive(); }
  QString serviceErrorTextOrEmpty() const;
  bool hasSession() const { return sessionId().has_value(); }
  const std::optional<qint64>& sessionId() const { return session().id(); }
  QString sessionIdText() const { return hasSession() ? QString::number(*sessionId()) : QString(); }
  const std::optional<QString>& sessionTitle() const { return session().title(); }
  QString sessionTitleOrEmpty() const { return sessionTitle().value_or(QString()); }
  const QStringList& missingPermissions() const { return parts_->permissions.missing(); }
  double selfLevel() const { return levels_[SpeakerTag::SelfSpeaker]; }
  double othersLevel() const { return levels_[SpeakerTag::Others]; }
  const std::optional<QString>& directionLabel() const { return parts_->prefs.directionLabel(); }
  QString directionLabelOrEmpty() const { return directionLabel().value_or(QString()); }
  GlassTint tint() const { return parts_->prefs.tint(); }
  void setTint(GlassTint tint) { parts_->prefs.setTint(tint); }
  bool pauseIdle() const { return parts_->prefs.pauseIdle(); }
  bool showOnboarding() const { return parts_->prefs.showOnboarding(); }
  bool clickThroughHotkeyReady() const { return parts_->prefs.clickThroughHotkeyReady(); }
  bool mounted() const { return life_->mounted; }

  TranscriptController* transcript() const { return transcript_; }
  SpeakerConfig* speakers() const { return speakers_; }
  HotwordStore* hotwords() const { return hotwords_; }
  AudioService* audio() const { return audio_; }
  QObject* hotwordsObject() const;
  QObject* audioObject() const;
  CoreClient& core() const { return *core_; }
  Clock& clock() const { return clock_; }
  Platform& platform() const { return platform_; }

  // --- what the screen calls (each starts its operation and returns at once)
  Q_INVOKABLE void primary();
  Q_INVOKABLE void toggleChannel(const QString& tagName);
  Q_INVOKABLE void newSession();
  Q_INVOKABLE void renameSession();
  Q_INVOKABLE void newSegment();
  // The settings were saved: reload the direction label, then apply the configuration.
  Q_INVOKABLE void settingsSaved();
  Q_INVOKABLE void applyConfigNow();
  Q_INVOKABLE void checkPermissions();
  Q_INVOKABLE void finishOnboarding() { parts_->prefs.finishOnboarding(); }
  void setPauseIdle(bool on) { parts_->prefs.setPauseIdle(on); }
  void setShowOnboarding(bool show) { parts_->prefs.setShowOnboarding(show); }
  void setClickThroughHotkeyReady(bool ready) { parts_->prefs.setClickThroughHotkeyReady(ready); }
  // Without an injected prompt, names are asked in draggable dialogs over this item's window.
  Q_INVOKABLE void setDialogContext(QQuickItem* item) { session().setDialogContext(item); }
  // Shows a toast (2.6 s on the panel; `ok` false for a warning).
  Q_INVOKABLE void showSnack(const QString& message, bool ok = true) override;
  // The panel was shown for the first time (once).
  Q_INVOKABLE void startUp();
  // The panel goes away: timers, subscriptions and listeners end; the core is left as it is.
  Q_INVOKABLE void dispose();

  // --- what the panel's other parts call
  // Starts a recording, or stops the running one; complete once the start has run.
  QCoro::Task<> startOrStop();
  // Before the program ends: a running session stops as by "停止", and the lines already
  // taken reach the store.
  QCoro::Task<> stopForQuit();
  // Sets the phase with its effects (duration guard, extension, notices).
  void setPhase(Phase next) override;
  // Sets the phase without effects (click-through).
  void setPhaseDirect(Phase next);
  // A stored session was renamed elsewhere (the history): the current one shows its new title.
  void sessionRenamed(qint64 id, const QString& title) { session().renamed(id, title); }
  // A stored session is about to be deleted elsewhere (the history): when it is the current
  // one, a running recording stops and the panel lets go of it (CurrentSession::release).
  QCoro::Task<> sessionDeleting(qint64 id) { return session().release(id); }

 signals:
  void phaseChanged();
  void streamingChanged();
  void channelsChanged();
  void pausedChanged();
  void statusChanged();
  void sessionChanged();
  void permissionsChanged();
  void levelsChanged();
  void directionLabelChanged();
  void tintChanged();
  void pauseIdleChanged();
  void showOnboardingChanged();
  void clickThroughHotkeyReadyChanged();
  // A toast for the panel: `ok` true for success, false for a warning.
  void toast(const QString& message, bool ok);
  // The user began a new session (the AI bar drops its rolling summary).
  void sessionReset();

 private:
  // LiveAccess, for the parts (with phase, enabledTags, streaming, setPhase and showSnack above).
  void setEnabled(SpeakerTag tag, bool on) override;
  void changed(Change what) override;
  void sessionCleared() override { emit sessionReset(); }
  void syncBridge() override { callHook(hooks_.syncBridge); }
  // The stop, complete once the core has closed the segments and stopped diarization,
  // recognition and capture.
  QCoro::Task<> stopAndSettle() override;

  LiveGuard guard() const { return LiveGuard::of(life_); }
  QCoro::Task<> startRun();
  void stop();
  void onTranscriptChanged();
  void onLevel(const AudioLevel& level);
  void callHook(const std::function<void()>& hook) const {
    if (hook) hook();
  }

  std::shared_ptr<CoreClient> core_;
  Platform& platform_;
  Clock& clock_;
  TrayNotices notices_;
  LiveTimings timings_;
  LiveSessionHooks hooks_;
  std::shared_ptr<LiveLife> life_;

  AudioService* audio_;
  TranscriptController* transcript_;
  SpeakerConfig* speakers_;
  HotwordStore* hotwords_;

  std::unique_ptr<LiveParts> parts_;

  Phase phase_ = Phase::Idle;
  Phase phaseBeforePassthrough_ = Phase::Idle;
  QList<SpeakerTag> enabledTags_{SpeakerTag::Others};
  std::optional<QString> lastStatus_;
  PerChannel<double> levels_;

  bool startedUp_ = false;
  QMetaObject::Connection levelSub_;
  QMetaObject::Connection transcriptSub_;
};

}  // namespace parlivo
