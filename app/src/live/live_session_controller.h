// The logic and state of the live panel: starts and stops a live session on the enabled
// channels (a recognition stream per channel, capture, diarization of the system audio), keeps
// the panel's phase and raises its tray notices; the watchdog that restarts and pauses channels;
// start-up, preferences, hot-word synchronisation, configuration changes and the translation of
// captions; the current stored session and its segments. The QML panel binds to the properties
// and calls the invokables; everything runs without a window.
//
// The operations live in several files: the phase, notices and status texts
// (live_session_controller.cpp), the start and stop of channels (session_start.cpp,
// session_stop.cpp), the watchdog (watchdog.cpp), start-up and configuration (panel_startup.cpp,
// config_changes.cpp), the caption translation (translation_batches.cpp) and the current session
// (current_session.cpp).
//
// Every asynchronous step checks after each wait that the panel is still there (dispose ends
// it) and that the run it belongs to is still the current one: a stop ends every start,
// restart, resume and configuration change under way.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core_client/records.h"
#include "live/held_line_stream.h"
#include "live/live_session_deps.h"
#include "live/phase.h"
#include "speakers/speaker_config.h"
#include "theme/glass_tint.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

class AudioService;
class ClockTimer;
class DialogNamePrompt;
class HotwordStore;
class LineStream;
class SegmentStream;

class LiveSessionController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with the live panel")

  Q_PROPERTY(parlivo::Phases::Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString phaseName READ phaseText NOTIFY phaseChanged)
  // The phase saved while click-through shows "passthrough".
  Q_PROPERTY(parlivo::Phases::Phase phaseBeforePassthrough READ phaseBeforePassthrough WRITE setPhaseBeforePassthrough
                 NOTIFY phaseChanged)
  Q_PROPERTY(bool streaming READ _streaming NOTIFY streamingChanged)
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
  Q_PROPERTY(parlivo::GlassTints::GlassTint tint READ tint WRITE _setTint NOTIFY tintChanged)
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

  // --- what the screen reads
  Phase phase() const { return phase_; }
  QString phaseText() const { return phaseName(phase_); }
  Phase phaseBeforePassthrough() const { return phaseBeforePassthrough_; }
  void setPhaseBeforePassthrough(Phase phase);
  // A recognition stream is open, or a start or recognition is under way.
  bool _streaming() const;
  bool anyStreamLive() const;
  bool isLive(SpeakerTag tag) const;
  // A channel's stream is open and its connection is not known to be down: the core has not
  // said "reconnecting" or "session ended" since the stream opened or the service last spoke.
  bool isConnected(SpeakerTag tag) const { return isLive(tag) && !linkDown_[tag]; }
  bool anyConnected() const;
  // The channel's diarization stream is open (until the diarizer's last segments after a stop).
  bool isDiarizing(SpeakerTag tag) const { return diarSubs_[tag] != nullptr; }
  const QList<SpeakerTag>& enabledTags() const { return enabledTags_; }
  QStringList enabledChannels() const;
  bool selfEnabled() const { return enabledTags_.contains(SpeakerTag::SelfSpeaker); }
  bool othersEnabled() const { return enabledTags_.contains(SpeakerTag::Others); }
  const QList<SpeakerTag>& pausedTags() const { return pausedTags_; }
  QStringList pausedChannels() const;
  bool pausedWithoutStream() const { return !pausedTags_.isEmpty() && !anyStreamLive(); }
  std::optional<QString> _serviceErrorText() const;
  QString serviceErrorTextOrEmpty() const { return _serviceErrorText().value_or(QString()); }
  static QString _friendlyStatus(const QString& line);
  bool hasSession() const { return sessionId_.has_value(); }
  const std::optional<qint64>& sessionId() const { return sessionId_; }
  QString sessionIdText() const { return sessionId_ ? QString::number(*sessionId_) : QString(); }
  const std::optional<QString>& sessionTitle() const { return sessionTitle_; }
  QString sessionTitleOrEmpty() const { return sessionTitle_.value_or(QString()); }
  const QStringList& missingPermissions() const { return missingPermissions_; }
  double selfLevel() const { return levels_[SpeakerTag::SelfSpeaker]; }
  double othersLevel() const { return levels_[SpeakerTag::Others]; }
  const std::optional<QString>& directionLabel() const { return directionLabel_; }
  QString directionLabelOrEmpty() const { return directionLabel_.value_or(QString()); }
  GlassTint tint() const { return tint_; }
  bool pauseIdle() const { return pauseIdle_; }
  bool showOnboarding() const { return showOnboarding_; }
  bool clickThroughHotkeyReady() const { return clickThroughHotkeyReady_; }
  const std::optional<QString>& phraseId() const { return phraseId_; }
  const QString& translationTarget() const { return translationTarget_; }
  bool mounted() const;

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
  Q_INVOKABLE void finishOnboarding() { _finishOnboarding(); }
  void setPauseIdle(bool on);
  void setShowOnboarding(bool show);
  void setClickThroughHotkeyReady(bool ready);
  // Without an injected prompt, names are asked in draggable dialogs over this item's window.
  Q_INVOKABLE void setDialogContext(QQuickItem* item);
  // Shows a toast (2.6 s on the panel; `ok` false for a warning).
  Q_INVOKABLE void showSnack(const QString& message, bool ok = true);
  // The panel was shown for the first time (once).
  Q_INVOKABLE void startUp();
  // The panel goes away: timers, subscriptions and listeners end; the core is left as it is.
  Q_INVOKABLE void dispose();

  // --- the session (start and stop, channels)
  QCoro::Task<> _primary();
  QCoro::Task<> _startSessions();
  QCoro::Task<> _startSessionFor(SpeakerTag tag, bool resume = false);
  QCoro::Task<std::unique_ptr<LineStream>> _openStream(AsrConfig config, SpeakerTag tag);
  void _listenAsr(SpeakerTag tag, std::unique_ptr<LineStream> stream);
  // The same for a stream held since it was opened: what it delivered meanwhile comes first.
  void _listenAsr(SpeakerTag tag, HeldLineStream stream);
  void _ensureCapture(SpeakerTag tag);
  void _stopCapture(SpeakerTag tag);
  QCoro::Task<std::optional<QString>> _awaitCaptureError(SpeakerTag tag);
  QCoro::Task<> _ensureCaptureChecked(SpeakerTag tag);
  void _startDiarization(SpeakerTag tag);
  void _stopDiarization(SpeakerTag tag);
  QCoro::Task<> _pullDiarMerges(SpeakerTag tag);
  void _cancelSubs();
  void _toggleChannel(SpeakerTag tag);
  void _stopSessionFor(SpeakerTag tag);
  void _stop();
  // The stop, complete once the core has closed the segments and stopped diarization,
  // recognition and capture.
  QCoro::Task<> _stopAndSettle();
  // Before the program ends: a running session stops as by "停止", and the lines already
  // taken reach the store.
  QCoro::Task<> _stopForQuit();
  // Sets the phase with its effects (duration guard, extension, notices).
  void _setPhase(Phase next);
  // Sets the phase without effects (click-through).
  void setPhaseDirect(Phase next);
  void _notify(const QString& key, const QString& title, const QString& body, qint64 cooldownMs = 120'000);
  void _onTranscriptChanged();

  // --- the watchdog and the idle pause
  void _checkIdleAsr();
  QCoro::Task<> _restartCapture(SpeakerTag tag);
  QCoro::Task<> _restartAsr(SpeakerTag tag);
  void _pauseAsr(SpeakerTag tag);
  QCoro::Task<> _resumeAsr(SpeakerTag tag);
  qint64 _sourceClock(SpeakerTag tag) const;
  void _onLevel(const AudioLevel& level);
  QCoro::Task<> _ensureAudioAfterInterruption();
  void _startDurationGuard();
  void _stopDurationGuard();
  void _guardTick();
  bool isPaused(SpeakerTag tag) const { return pausedTags_.contains(tag); }
  std::optional<qint64> resumeBackoffMs(SpeakerTag tag) const { return resumeBackoff_[tag]; }

  // --- start-up, preferences and configuration changes
  void _restorePrefs();
  QCoro::Task<> _loadDirection();
  QCoro::Task<> _maybeAutoTest();
  QCoro::Task<std::optional<QString>> _ensurePhraseId(AsrConfig config);
  QString _qwenVocabulary() const;
  static QStringList _qwenHintsFor(const QString& sourceLanguage);
  QCoro::Task<> _loadQwenTranslationTarget();
  QCoro::Task<> _applyConfigNow();
  QCoro::Task<> _restartAsrFor(SpeakerTag tag);
  void _scheduleTranslations();
  QCoro::Task<> _translatePending();
  void _setTint(GlassTint tint);
  void _finishOnboarding();
  QCoro::Task<> _checkPermissions();
  static QString translationTargetName(const QString& code);

  // --- the current session and its segments
  QCoro::Task<> _ensureSession();
  QCoro::Task<> _newSession();
  QCoro::Task<> _renameSession();
  QCoro::Task<std::optional<QString>> _promptName(QString title, QString initial);
  QCoro::Task<> _newSegment();
  QCoro::Task<> _closeSegments();
  QCoro::Task<> _restoreSession();
  static QString defaultSessionTitle(const QDateTime& localTime);
  // A stored session was renamed elsewhere (the history): the current one shows its new title.
  void sessionRenamed(qint64 id, const QString& title);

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
  // Shared with every running step: tells a step that resumes after the controller has gone.
  struct Life {
    bool mounted = true;
  };
  // A running step's view of the panel: still there, and still in the run it started in.
  struct Guard {
    std::shared_ptr<Life> life;
    quint64 run = 0;
  };
  Guard guard() const { return {life_, runGen_}; }
  bool current(const Guard& g) const { return g.life->mounted && g.run == runGen_; }

  void setEnabled(SpeakerTag tag, bool on);
  void dropChannel(SpeakerTag tag);
  void removeAsrSub(SpeakerTag tag);
  void removeDiarSub(SpeakerTag tag);
  void emitStreamingIfChanged();
  void onAsrError(SpeakerTag tag, int gen, const QString& error);
  void onAsrEnded(SpeakerTag tag, int gen);
  // Follows a line of the channel's stream before the transcript reads it: the link state, and
  // the status of a lost connection once the service answers again.
  void noteAsrLine(SpeakerTag tag, const QByteArray& line);
  // The phase after a stream went away or the link state changed: open streams none of which is
  // connected are a network error.
  void checkLinks();
  void clearIdleState();
  void setPaused(SpeakerTag tag, bool paused);
  qint64 now() const;
  void callHook(const std::function<void()>& hook) const {
    if (hook) hook();
  }
  QCoro::Task<> startRun();
  void setPauseIdleValue(bool on);
  void setCurrentSession(qint64 id, const QString& title);
  int translationFailures(const EntryRef& entry) const;
  void countTranslationFailure(const EntryRef& entry);

  std::shared_ptr<CoreClient> core_;
  Platform& platform_;
  Clock& clock_;
  NamePrompt* prompt_;
  std::unique_ptr<DialogNamePrompt> dialogPrompt_;  // when none was injected
  std::function<AsrConfig()> loadConfig_;
  std::function<Json()> loadRawConfig_;
  std::function<QCoro::Task<AsrTokenResult>()> ensureToken_;
  std::function<LlmConfig()> loadLlmConfig_;
  std::function<QCoro::Task<QString>(LlmConfig, QString, QString)> translate_;
  LiveTimings timings_;
  LiveSessionHooks hooks_;
  std::shared_ptr<Life> life_;
  // Counts starts and stops: a step that began in an earlier run ends at its next wait.
  quint64 runGen_ = 0;

  AudioService* audio_;
  TranscriptController* transcript_;
  SpeakerConfig* speakers_;
  HotwordStore* hotwords_;

  // the session
  Phase phase_ = Phase::Idle;
  Phase phaseBeforePassthrough_ = Phase::Idle;
  QList<SpeakerTag> enabledTags_{SpeakerTag::Others};
  PerChannel<std::unique_ptr<LineStream>> asrSubs_;
  PerChannel<int> asrGen_;
  PerChannel<std::unique_ptr<SegmentStream>> diarSubs_;
  PerChannel<int> diarGen_;
  PerChannel<bool> linkDown_;
  // A recognition stream that ended (taskError) or failed (netError) while a start was under way.
  std::optional<Phase> endedDuringStart_;
  bool diarToastShown_ = false;  // the toast of a diarizer that did not start, once per run
  std::optional<QString> lastStatus_;
  PerChannel<std::optional<qint64>> lastCaptionAt_;
  PerChannel<std::optional<qint64>> lastAudioAt_;
  PerChannel<std::optional<qint64>> lastVoiceAt_;
  QHash<QString, qint64> noticeSentAt_;
  PerChannel<double> levels_;

  // the watchdog
  PerChannel<bool> restarting_;
  QList<SpeakerTag> pausedTags_;
  PerChannel<std::optional<qint64>> pausedAt_;
  PerChannel<std::optional<bool>> pausedQuiet_;
  PerChannel<std::optional<qint64>> resumeBackoff_;
  bool micSignalSeen_ = false;
  bool loopbackSignalSeen_ = false;
  std::optional<qint64> guardStartedAt_;
  std::unique_ptr<ClockTimer> guardTimer_;
  bool guardWarned_ = false;

  // start-up, preferences, configuration
  bool startedUp_ = false;
  std::optional<QString> phraseId_;
  QString translationTarget_;
  std::unique_ptr<ClockTimer> translationTimer_;
  bool translating_ = false;
  std::vector<std::pair<std::weak_ptr<TranscriptEntry>, int>> translationFailures_;
  std::optional<QString> directionLabel_;
  bool pauseIdle_ = true;
  bool showOnboarding_ = false;
  GlassTint tint_ = GlassTint::Medium;
  std::unique_ptr<ClockTimer> permissionTimer_;
  std::unique_ptr<ClockTimer> watchdogTimer_;
  QMetaObject::Connection levelSub_;
  QMetaObject::Connection transcriptSub_;
  QStringList missingPermissions_;
  bool clickThroughHotkeyReady_ = false;

  // the current session
  std::optional<qint64> sessionId_;
  std::optional<QString> sessionTitle_;
};

}  // namespace parlivo
