// The controller's construction, what the screen reads, the phase with its effects, the tray
// notices and the status texts.
#include "live/live_session_controller.h"

#include <QQmlEngine>

#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "config/credential_store.h"
#include "host_clients/tray_service.h"
#include "hotwords/hotword_store.h"
#include "live/name_prompt.h"
#include "llm/llm_service.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

constexpr SpeakerTag kTags[] = {SpeakerTag::SelfSpeaker, SpeakerTag::Others};

// Keeps the credential store and the service alive for as long as the call runs.
QCoro::Task<AsrTokenResult> ensureWith(std::shared_ptr<CredentialStore> store,
                                       std::shared_ptr<AsrTokenService> service) {
  auto result = co_await service->ensure();
  (void)store;
  co_return result;
}

}  // namespace

LiveSessionController::LiveSessionController(LiveSessionDeps deps, QObject* parent)
    : QObject(parent),
      core_(std::move(deps.core)),
      platform_(*deps.platform),
      clock_(deps.clock ? *deps.clock : systemClock()),
      prompt_(deps.prompt),
      loadConfig_(std::move(deps.loadConfig)),
      loadRawConfig_(std::move(deps.loadRawConfig)),
      ensureToken_(std::move(deps.ensureToken)),
      loadLlmConfig_(std::move(deps.loadLlmConfig)),
      translate_(std::move(deps.translate)),
      timings_(deps.timings),
      life_(std::make_shared<Life>()) {
  Clock* clock = &clock_;
  if (!loadConfig_) loadConfig_ = [clock] { return AsrConfig::load(*clock); };
  if (!loadRawConfig_) loadRawConfig_ = [clock] { return AsrConfig::loadRaw(*clock); };
  if (!ensureToken_) {
    auto store = std::make_shared<KeychainCredentialStore>();
    auto service = std::make_shared<AsrTokenService>(*store, clock_);
    ensureToken_ = [store, service] { return ensureWith(store, service); };
  }
  if (!loadLlmConfig_) loadLlmConfig_ = [clock] { return LlmConfig::load(*clock); };
  if (!translate_) translate_ = &LlmService::translate;

  audio_ = new AudioService(core_, this);
  transcript_ = new TranscriptController(*core_, clock_, platform_.preferences(), this);
  speakers_ = new SpeakerConfig(this);
  hotwords_ = new HotwordStore(platform_.preferences(), this);
}

LiveSessionController::~LiveSessionController() {
  life_->mounted = false;
  levelSub_ = {};
  QObject::disconnect(transcriptSub_);
  QObject::disconnect(levelSub_);
  for (SpeakerTag t : kTags) {
    removeAsrSub(t);
    removeDiarSub(t);
  }
}

bool LiveSessionController::mounted() const { return life_->mounted; }

void LiveSessionController::setPhaseBeforePassthrough(Phase phase) {
  if (phaseBeforePassthrough_ == phase) return;
  phaseBeforePassthrough_ = phase;
  emit phaseChanged();
}

void LiveSessionController::setDialogContext(QQuickItem* item) {
  if (prompt_ && prompt_ != dialogPrompt_.get()) return;  // the injected prompt stays
  if (!item) return;
  if (!dialogPrompt_)
    dialogPrompt_ = std::make_unique<DialogNamePrompt>(qmlEngine(item), item);
  else
    dialogPrompt_->setContext(item);
  prompt_ = dialogPrompt_.get();
}

QObject* LiveSessionController::hotwordsObject() const { return hotwords_; }
QObject* LiveSessionController::audioObject() const { return audio_; }

qint64 LiveSessionController::now() const { return clock_.nowEpochMs(); }

bool LiveSessionController::anyStreamLive() const {
  return asrSubs_[SpeakerTag::SelfSpeaker] != nullptr || asrSubs_[SpeakerTag::Others] != nullptr;
}

bool LiveSessionController::isLive(SpeakerTag tag) const { return asrSubs_[tag] != nullptr; }

bool LiveSessionController::_streaming() const {
  return anyStreamLive() || phase_ == Phase::Capturing || phase_ == Phase::Transcribing;
}

QStringList LiveSessionController::enabledChannels() const {
  QStringList names;
  for (SpeakerTag t : enabledTags_) names << speakerTagName(t);
  return names;
}

QStringList LiveSessionController::pausedChannels() const {
  QStringList names;
  for (SpeakerTag t : pausedTags_) names << speakerTagName(t);
  return names;
}

// `streaming` and `anyStreamLive` share the signal.
void LiveSessionController::emitStreamingIfChanged() { emit streamingChanged(); }

// --- the phase

void LiveSessionController::_setPhase(Phase next) {
  if (!life_->mounted) return;
  if (next == phase_ && next != Phase::Passthrough) return;
  const Phase old = phase_;
  const bool wasError = old == Phase::NetError || old == Phase::TaskError;
  phase_ = next;
  emit phaseChanged();
  emitStreamingIfChanged();

  if (next == Phase::Transcribing) _startDurationGuard();
  if (next == Phase::Idle) _stopDurationGuard();
  callHook(hooks_.syncBridge);
  if (next == Phase::Transcribing && old != Phase::Transcribing) callHook(hooks_.maybeAutoAnnounce);

  const bool isError = next == Phase::NetError || next == Phase::TaskError;
  if (isError && !wasError) {
    const bool net = next == Phase::NetError;
    const QString body = _serviceErrorText().value_or(net ? QStringLiteral("网络不可达，音频已暂存；恢复后会自动补传。")
                                                          : QStringLiteral("识别服务出错，请打开窗口查看并重试。"));
    _notify(QStringLiteral("error"), net ? QStringLiteral("网络异常") : QStringLiteral("识别异常"), body, 60'000);
  }
  if (next == Phase::Transcribing && wasError)
    _notify(QStringLiteral("recovered"), QStringLiteral("已恢复识别"), QStringLiteral("识别服务已恢复正常。"), 120'000);
}

void LiveSessionController::setPhaseDirect(Phase next) {
  if (!life_->mounted || next == phase_) return;
  phase_ = next;
  emit phaseChanged();
  emitStreamingIfChanged();
}

void LiveSessionController::_notify(const QString& key, const QString& title, const QString& body, qint64 cooldownMs) {
  const qint64 t = now();
  auto it = noticeSentAt_.constFind(key);
  if (it != noticeSentAt_.cend() && t - *it < cooldownMs) return;
  noticeSentAt_.insert(key, t);
  detach(TrayService::notify(title, body), "tray notice");
}

void LiveSessionController::showSnack(const QString& message, bool ok) {
  if (!life_->mounted) return;
  emit toast(message, ok);
}

// --- the transcript's changes

void LiveSessionController::_onTranscriptChanged() {
  if (!life_->mounted) return;
  callHook(hooks_.pushCaptions);
  const qint64 t = now();
  for (SpeakerTag tag : kTags) {
    if (!transcript_->partials(tag).isEmpty()) lastCaptionAt_[tag] = t;
  }
  const auto& entries = transcript_->entries();
  if (!entries.empty()) {
    const TranscriptEntry& newest = *entries.back();
    if (newest.isFinal && !newest.aiKind && !newest.isNote && !newest.fromHistory) {
      lastCaptionAt_[newest.speaker] = t;
      resumeBackoff_[newest.speaker].reset();
    }
  }
  _scheduleTranslations();

  const std::optional<QString>& status = transcript_->status();
  if (status != lastStatus_) {
    lastStatus_ = status;
    emit statusChanged();
  }
  const QString s = status.value_or(QString());
  const bool quietStreams = phase_ == Phase::Transcribing && !anyStreamLive();
  // Open streams none of which is connected (each one's core is reconnecting) are no recognition.
  const bool unreachable = anyStreamLive() && !anyConnected();
  if (s.contains(QStringLiteral("TaskFailed")) || s.contains(QStringLiteral("task failed"))) {
    if (quietStreams) _setPhase(Phase::TaskError);
  } else if (s.contains(QStringLiteral("reconnecting")) || s.contains(QStringLiteral("session ended"))) {
    if (phase_ == Phase::Transcribing && (quietStreams || unreachable))
      _setPhase(Phase::NetError);
    else if (phase_ == Phase::NetError && anyConnected())  // the notice is another channel's
      _setPhase(Phase::Transcribing);
  } else if (anyConnected() && (phase_ == Phase::NetError || phase_ == Phase::TaskError)) {
    _setPhase(Phase::Transcribing);
  }
}

// --- status texts

std::optional<QString> LiveSessionController::_serviceErrorText() const {
  const std::optional<QString>& status = transcript_->status();
  if (!status || status->isEmpty()) return std::nullopt;
  const QString lower = status->toLower();
  for (const char* word : {"task failed", "reconnecting", "session ended", "websocket", "task error"}) {
    if (lower.contains(QLatin1String(word))) return _friendlyStatus(*status);
  }
  return std::nullopt;
}

QString LiveSessionController::_friendlyStatus(const QString& line) {
  QString t = line.trimmed();
  if (t.startsWith(QStringLiteral("[stream] "))) t = t.mid(9).trimmed();
  const QString l = t.toLower();
  if (l.contains(QStringLiteral("idle_timeout")) || l.contains(QStringLiteral("idle for too long")))
    return QStringLiteral("识别服务长时间没有收到声音，会话已断开，请重新开始");
  if (const qsizetype at = l.indexOf(QStringLiteral("task failed")); at >= 0) {
    // The service's own reason (a wrong key, say) is what the user can act on.
    QString reason = t.mid(at + 11).trimmed();
    if (reason.startsWith(QLatin1Char(':'))) reason = reason.mid(1).trimmed();
    if (reason.isEmpty()) return QStringLiteral("识别服务出错了，请重新开始；如果反复出现，请检查网络后重试");
    return QStringLiteral("识别服务出错了：") + reason + QStringLiteral("。请重新开始；如果反复出现，请检查网络后重试");
  }
  if (l.startsWith(QStringLiteral("reconnecting"))) return QStringLiteral("网络中断，正在重连…");
  if (l.startsWith(QStringLiteral("session ended"))) return QStringLiteral("识别会话结束，正在恢复…");
  return QStringLiteral("识别服务暂时不可用，正在恢复…");
}

// --- what the screen calls

void LiveSessionController::primary() { detach(_primary(), "live session start/stop"); }

void LiveSessionController::toggleChannel(const QString& tagName) {
  if (tagName == QStringLiteral("selfSpeaker"))
    _toggleChannel(SpeakerTag::SelfSpeaker);
  else if (tagName == QStringLiteral("others"))
    _toggleChannel(SpeakerTag::Others);
}

void LiveSessionController::newSession() { detach(_newSession(), "new session"); }
void LiveSessionController::renameSession() { detach(_renameSession(), "rename session"); }
void LiveSessionController::newSegment() { detach(_newSegment(), "new segment"); }
void LiveSessionController::applyConfigNow() { detach(_applyConfigNow(), "configuration change"); }
void LiveSessionController::checkPermissions() { detach(_checkPermissions(), "permission check"); }

void LiveSessionController::settingsSaved() {
  auto run = [](LiveSessionController* self, std::shared_ptr<Life> life) -> QCoro::Task<> {
    co_await self->_loadDirection();
    if (!life->mounted) co_return;
    co_await self->_applyConfigNow();
  };
  detach(run(this, life_), "settings saved");
}

}  // namespace parlivo
