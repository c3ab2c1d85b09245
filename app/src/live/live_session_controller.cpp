// The controller's construction, what the screen reads, the phase with its effects, the tray
// notices and the phase that the transcript's status lines imply.
#include "live/live_session_controller.h"

#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "hotwords/hotword_store.h"
#include "live/channel_runs.h"
#include "live/current_session.h"
#include "live/recognition_watchdog.h"
#include "live/status_texts.h"
#include "live/stream_opener.h"
#include "live/translation_batcher.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

constexpr SpeakerTag kTags[] = {SpeakerTag::SelfSpeaker, SpeakerTag::Others};

}  // namespace

LiveSessionController::LiveSessionController(LiveSessionDeps deps, QObject* parent)
    : QObject(parent),
      core_(std::move(deps.core)),
      platform_(*deps.platform),
      clock_(deps.clock ? *deps.clock : systemClock()),
      notices_(clock_),
      timings_(deps.timings),
      life_(std::make_shared<LiveLife>()) {
  deps.fillDefaults(clock_);
  loadConfig_ = std::move(deps.loadConfig);
  loadConfigInBackground_ = std::move(deps.loadConfigInBackground);

  audio_ = new AudioService(core_, this);
  transcript_ = new TranscriptController(*core_, clock_, platform_.preferences(), this);
  speakers_ = new SpeakerConfig(this);
  hotwords_ = new HotwordStore(platform_.preferences(), this);

  opener_ = std::make_unique<StreamOpener>(*this, life_, std::move(deps.loadRawConfig), std::move(deps.ensureToken));
  channels_ = std::make_unique<ChannelRuns>(*this, life_);
  watchdog_ = std::make_unique<RecognitionWatchdog>(*this, life_);
  translations_ =
      std::make_unique<TranslationBatcher>(*this, life_, std::move(deps.loadLlmConfig), std::move(deps.translate));
  session_ = std::make_unique<CurrentSession>(*this, life_, deps.prompt);
  prefs_ = std::make_unique<PanelPreferences>(*this, life_);
  permissions_ = std::make_unique<PermissionWatch>(*this, life_);
}

LiveSessionController::~LiveSessionController() {
  life_->mounted = false;
  levelSub_ = {};
  QObject::disconnect(transcriptSub_);
  QObject::disconnect(levelSub_);
  channels_->dropAll();
}

bool LiveSessionController::mounted() const { return life_->mounted; }

void LiveSessionController::setPhaseBeforePassthrough(Phase phase) {
  if (phaseBeforePassthrough_ == phase) return;
  phaseBeforePassthrough_ = phase;
  emit phaseChanged();
}

void LiveSessionController::setDialogContext(QQuickItem* item) { session_->setDialogContext(item); }

QObject* LiveSessionController::hotwordsObject() const { return hotwords_; }
QObject* LiveSessionController::audioObject() const { return audio_; }

qint64 LiveSessionController::now() const { return clock_.nowEpochMs(); }

bool LiveSessionController::anyStreamLive() const { return channels_->anyStreamLive(); }
bool LiveSessionController::isLive(SpeakerTag tag) const { return channels_->isLive(tag); }
bool LiveSessionController::isConnected(SpeakerTag tag) const { return channels_->isConnected(tag); }
bool LiveSessionController::isDiarizing(SpeakerTag tag) const { return channels_->isDiarizing(tag); }

Phase LiveSessionController::shownPhase() const {
  if (phase_ == Phase::Transcribing && channels_->anyStreamLive() && !channels_->anyConnected()) return Phase::NetError;
  return phase_;
}

bool LiveSessionController::streaming() const {
  return anyStreamLive() || phase_ == Phase::Capturing || phase_ == Phase::Transcribing;
}

QStringList LiveSessionController::enabledChannels() const {
  QStringList names;
  for (SpeakerTag t : enabledTags_) names << speakerTagName(t);
  return names;
}

const QList<SpeakerTag>& LiveSessionController::pausedTags() const { return watchdog_->pausedTags(); }
bool LiveSessionController::isPaused(SpeakerTag tag) const { return watchdog_->isPaused(tag); }

QStringList LiveSessionController::pausedChannels() const {
  QStringList names;
  for (SpeakerTag t : pausedTags()) names << speakerTagName(t);
  return names;
}

QString LiveSessionController::serviceErrorTextOrEmpty() const {
  return serviceErrorText(transcript_->status()).value_or(QString());
}

const std::optional<qint64>& LiveSessionController::sessionId() const { return session_->id(); }
const std::optional<QString>& LiveSessionController::sessionTitle() const { return session_->title(); }
void LiveSessionController::sessionRenamed(qint64 id, const QString& title) { session_->renamed(id, title); }
QCoro::Task<> LiveSessionController::sessionDeleting(qint64 id) { return session_->release(id); }

// --- the phase

void LiveSessionController::setPhase(Phase next) {
  if (!life_->mounted) return;
  if (next == phase_ && next != Phase::Passthrough) return;
  const Phase old = phase_;
  const bool wasError = old == Phase::NetError || old == Phase::TaskError;
  phase_ = next;
  emit phaseChanged();
  emit streamingChanged();  // `streaming` and `anyStreamLive` share the signal

  if (next == Phase::Transcribing) watchdog_->startDurationGuard();
  if (next == Phase::Idle) watchdog_->stopDurationGuard();
  callHook(hooks_.syncBridge);
  if (next == Phase::Transcribing && old != Phase::Transcribing) callHook(hooks_.maybeAutoAnnounce);

  const bool isError = next == Phase::NetError || next == Phase::TaskError;
  if (isError && !wasError) {
    const bool net = next == Phase::NetError;
    const QString body = serviceErrorText(transcript_->status()).value_or(net ? QStringLiteral("网络不可达，音频已暂存；恢复后会自动补传。")
                                                          : QStringLiteral("识别服务出错，请打开窗口查看并重试。"));
    notices_.notify(QStringLiteral("error"), net ? QStringLiteral("网络异常") : QStringLiteral("识别异常"), body, 60'000);
  }
  if (next == Phase::Transcribing && wasError)
    notices_.notify(QStringLiteral("recovered"), QStringLiteral("已恢复识别"), QStringLiteral("识别服务已恢复正常。"), 120'000);
}

void LiveSessionController::setPhaseDirect(Phase next) {
  if (!life_->mounted || next == phase_) return;
  phase_ = next;
  emit phaseChanged();
  emit streamingChanged();  // `streaming` and `anyStreamLive` share the signal
}

void LiveSessionController::showSnack(const QString& message, bool ok) {
  if (!life_->mounted) return;
  emit toast(message, ok);
}

// --- the transcript's changes

void LiveSessionController::onTranscriptChanged() {
  if (!life_->mounted) return;
  callHook(hooks_.pushCaptions);
  for (SpeakerTag tag : kTags) {
    if (!transcript_->partials(tag).isEmpty()) watchdog_->noteCaption(tag);
  }
  const auto& entries = transcript_->entries();
  if (!entries.empty()) {
    const TranscriptEntry& newest = *entries.back();
    if (newest.isFinal && !newest.aiKind && !newest.isNote && !newest.fromHistory) watchdog_->noteFinal(newest.speaker);
  }
  translations_->schedule();

  const std::optional<QString>& status = transcript_->status();
  if (status != lastStatus_) {
    lastStatus_ = status;
    emit statusChanged();
  }
  const std::optional<Phase> next =
      phaseForStatus(status.value_or(QString()), phase_, anyStreamLive(), channels_->anyConnected());
  if (next) setPhase(*next);
}

// --- what the screen calls

void LiveSessionController::primary() { detach(startOrStop(), "live session start/stop"); }

void LiveSessionController::toggleChannel(const QString& tagName) {
  if (tagName == QStringLiteral("selfSpeaker"))
    channels_->toggle(SpeakerTag::SelfSpeaker);
  else if (tagName == QStringLiteral("others"))
    channels_->toggle(SpeakerTag::Others);
}

void LiveSessionController::newSession() { detach(session_->startNew(), "new session"); }
void LiveSessionController::renameSession() { detach(session_->rename(), "rename session"); }
void LiveSessionController::newSegment() { detach(session_->newSegment(), "new segment"); }
void LiveSessionController::applyConfigNow() { detach(channels_->reopenAll(), "configuration change"); }
void LiveSessionController::checkPermissions() { detach(permissions_->check(), "permission check"); }

void LiveSessionController::settingsSaved() {
  auto run = [](LiveSessionController* self, std::shared_ptr<LiveLife> life) -> QCoro::Task<> {
    co_await self->prefs_->loadDirection();
    if (!life->mounted) co_return;
    co_await self->channels_->reopenAll();
  };
  detach(run(this, life_), "settings saved");
}

}  // namespace parlivo
