// The logic and state of the live panel: the phase of its session with its effects (the tray
// notices, the duration guard, the extension's status), the start and stop of a recording over
// the enabled channels, the status texts, start-up and disposal, the preferences, the permission
// check and how a changed configuration reaches a running session. The QML panel binds to the
// properties and calls the invokables; everything runs without a window.
//
// Its parts: the channels' runs (ChannelRuns), how a stream is opened (StreamOpener), the
// recognition watchdog (RecognitionWatchdog), the caption translation (TranslationBatcher) and
// the session being recorded (CurrentSession).
//
// Every asynchronous step checks after each wait that the panel is still there (dispose ends
// it) and that the run it belongs to is still the current one (LiveLife): a stop ends every
// start, restart, resume and configuration change under way.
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

#include "core_client/records.h"
#include "live/glass_tint.h"
#include "live/live_life.h"
#include "live/live_session_deps.h"
#include "live/phase.h"
#include "speakers/speaker_config.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

class AudioService;
class ChannelRuns;
class ClockTimer;
class CurrentSession;
class DialogNamePrompt;
class HotwordStore;
class RecognitionWatchdog;
class StreamOpener;
class TranslationBatcher;

class LiveSessionController : public QObject {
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
  ChannelRuns& channels() const { return *channels_; }
  StreamOpener& opener() const { return *opener_; }
  RecognitionWatchdog& watchdog() const { return *watchdog_; }
  TranslationBatcher& translations() const { return *translations_; }
  CurrentSession& session() const { return *session_; }

  // --- what the screen reads
  Phase phase() const { return phase_; }
  QString phaseText() const { return phaseName(phase_); }
  Phase phaseBeforePassthrough() const { return phaseBeforePassthrough_; }
  void setPhaseBeforePassthrough(Phase phase);
  // A recognition stream is open, or a start or recognition is under way.
  bool streaming() const;
  bool anyStreamLive() const;
  bool isLive(SpeakerTag tag) const;
  bool isConnected(SpeakerTag tag) const;
  bool isDiarizing(SpeakerTag tag) const;
  const QList<SpeakerTag>& enabledTags() const { return enabledTags_; }
  QStringList enabledChannels() const;
  bool selfEnabled() const { return enabledTags_.contains(SpeakerTag::SelfSpeaker); }
  bool othersEnabled() const { return enabledTags_.contains(SpeakerTag::Others); }
  const QList<SpeakerTag>& pausedTags() const;
  bool isPaused(SpeakerTag tag) const;
  QStringList pausedChannels() const;
  bool pausedWithoutStream() const { return !pausedTags().isEmpty() && !anyStreamLive(); }
  QString serviceErrorTextOrEmpty() const;
  bool hasSession() const { return sessionId().has_value(); }
  const std::optional<qint64>& sessionId() const;
  QString sessionIdText() const { return hasSession() ? QString::number(*sessionId()) : QString(); }
  const std::optional<QString>& sessionTitle() const;
  QString sessionTitleOrEmpty() const { return sessionTitle().value_or(QString()); }
  const QStringList& missingPermissions() const { return missingPermissions_; }
  double selfLevel() const { return levels_[SpeakerTag::SelfSpeaker]; }
  double othersLevel() const { return levels_[SpeakerTag::Others]; }
  const std::optional<QString>& directionLabel() const { return directionLabel_; }
  QString directionLabelOrEmpty() const { return directionLabel_.value_or(QString()); }
  GlassTint tint() const { return tint_; }
  void setTint(GlassTint tint);
  bool pauseIdle() const { return pauseIdle_; }
  bool showOnboarding() const { return showOnboarding_; }
  bool clickThroughHotkeyReady() const { return clickThroughHotkeyReady_; }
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
  Q_INVOKABLE void finishOnboarding();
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

  // --- what the panel's other parts call
  // Starts a recording, or stops the running one; complete once the start has run.
  QCoro::Task<> startOrStop();
  // Before the program ends: a running session stops as by "停止", and the lines already
  // taken reach the store.
  QCoro::Task<> stopForQuit();
  // Sets the phase with its effects (duration guard, extension, notices).
  void setPhase(Phase next);
  // Sets the phase without effects (click-through).
  void setPhaseDirect(Phase next);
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
  friend class ChannelRuns;
  friend class CurrentSession;
  friend class RecognitionWatchdog;
  friend class StreamOpener;

  LiveGuard guard() const { return LiveGuard::of(life_); }

  QCoro::Task<> startRun();
  QCoro::Task<> startSessions();
  void stop();
  // The stop, complete once the core has closed the segments and stopped diarization,
  // recognition and capture.
  QCoro::Task<> stopAndSettle();
  void toggle(SpeakerTag tag);
  void setEnabled(SpeakerTag tag, bool on);
  void notify(const QString& key, const QString& title, const QString& body, qint64 cooldownMs = 120'000);
  void onTranscriptChanged();
  void onLevel(const AudioLevel& level);
  void callHook(const std::function<void()>& hook) const {
    if (hook) hook();
  }
  qint64 now() const;

  // start-up, preferences, configuration
  void restorePrefs();
  QCoro::Task<> loadDirection();
  void setDirectionLabel(const QString& label);
  QCoro::Task<> maybeAutoTest();
  QCoro::Task<> applyConfig();
  QCoro::Task<> refreshPermissions();
  void setPauseIdleValue(bool on);

  std::shared_ptr<CoreClient> core_;
  Platform& platform_;
  Clock& clock_;
  NamePrompt* prompt_;
  std::unique_ptr<DialogNamePrompt> dialogPrompt_;  // when none was injected
  std::function<AsrConfig()> loadConfig_;
  LiveTimings timings_;
  LiveSessionHooks hooks_;
  std::shared_ptr<LiveLife> life_;

  AudioService* audio_;
  TranscriptController* transcript_;
  SpeakerConfig* speakers_;
  HotwordStore* hotwords_;

  std::unique_ptr<StreamOpener> opener_;
  std::unique_ptr<ChannelRuns> channels_;
  std::unique_ptr<RecognitionWatchdog> watchdog_;
  std::unique_ptr<TranslationBatcher> translations_;
  std::unique_ptr<CurrentSession> session_;

  Phase phase_ = Phase::Idle;
  Phase phaseBeforePassthrough_ = Phase::Idle;
  QList<SpeakerTag> enabledTags_{SpeakerTag::Others};
  std::optional<QString> lastStatus_;
  QHash<QString, qint64> noticeSentAt_;
  PerChannel<double> levels_;

  bool startedUp_ = false;
  std::optional<QString> directionLabel_;
  bool pauseIdle_ = true;
  bool showOnboarding_ = false;
  GlassTint tint_ = GlassTint::Medium;
  std::unique_ptr<ClockTimer> permissionTimer_;
  QMetaObject::Connection levelSub_;
  QMetaObject::Connection transcriptSub_;
  QStringList missingPermissions_;
  bool micSignalSeen_ = false;
  bool loopbackSignalSeen_ = false;
  bool clickThroughHotkeyReady_ = false;
};

}  // namespace parlivo
