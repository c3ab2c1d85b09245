// The start of a live session: the channel loop, opening each channel's recognition stream with
// the provider's configuration, the capture checks and the subscription to the lines.
#include <utility>

#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "config/language_options.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "hotwords/hotword_store.h"
#include "live/live_session_controller.h"
#include "parlivo/log.h"

namespace parlivo {
namespace {

QString channelLabel(SpeakerTag tag) {
  return tag == SpeakerTag::SelfSpeaker ? QStringLiteral("麦克风") : QStringLiteral("系统音频");
}

QString skippedToast(SpeakerTag tag) { return channelLabel(tag) + QStringLiteral("没有启动成功，已跳过这一路"); }

// Checks only that the chosen provider's section exists and holds a key. For generic it is true
// even with an empty url; that case is caught later in _openStream, which sets NoConfig itself.
bool providerConfigured(const AsrConfig& config) {
  switch (config.provider) {
    case AsrProvider::qwen:
      return config.qwen && !config.qwen->apiKey.isEmpty();
    case AsrProvider::tingwu:
      return config.tingwu && !config.tingwu->accessKeyId.isEmpty();
    case AsrProvider::generic:
      return true;
  }
  return true;
}

// A core notice that the channel's connection is down.
bool isDisconnectNotice(const QString& trimmed) {
  // Both parts are needed: "[x] reconnecting" counts as a notice, while a recognized sentence or
  // JSON line that merely contains "reconnecting" does not, because it lacks the leading bracket.
  // The caller must trim first, or a leading space hides the bracket.
  return trimmed.startsWith(QLatin1Char('[')) &&
         (trimmed.contains(QStringLiteral("reconnecting")) || trimmed.contains(QStringLiteral("session ended")));
}

bool isTingwuLanguage(const QString& code) {
  for (const LanguageOption& o : tingwuSourceLanguages())
    if (o.code == code) return true;
  return false;
}

}  // namespace

// One entry for both directions: while streaming it stops and does not wait for the stop to
// settle, otherwise it waits for the whole start.
QCoro::Task<> LiveSessionController::_primary() {
  if (!life_->mounted) co_return;
  if (_streaming()) {
    _stop();
    co_return;
  }
  co_await startRun();
}

QCoro::Task<> LiveSessionController::startRun() {
  // Raised before the guard is taken, so guards of earlier runs go stale while this one is
  // current. Every step that resumes after a co_await must check its guard before it touches
  // shared state.
  ++runGen_;
  const Guard g = guard();
  resumeBackoff_ = {};
  endedDuringStart_.reset();
  diarToastShown_ = false;
  _setPhase(Phase::Capturing);
  try {
    co_await _ensureSession();
    if (!current(g)) co_return;
    co_await _startSessions();
  } catch (const std::exception& e) {
    // A start that fails half-way leaves nothing running.
    if (!current(g)) co_return;
    logLine(QStringLiteral("[asr] start failed: ") + QString::fromUtf8(e.what()));
    _stop();
    showSnack(QStringLiteral("没有开始成功，请稍后重试"), false);
  }
}

// Opens the enabled channels one after another, so the second waits until the first has passed its
// capture checks. The phase is decided only once the loop is through.
QCoro::Task<> LiveSessionController::_startSessions() {
  const Guard g = guard();
  if (enabledTags_.isEmpty()) {
    _setPhase(Phase::Idle);
    co_return;
  }
  const AsrConfig config = loadConfig_();
  const std::optional<QString> phrase = co_await _ensurePhraseId(config);
  if (!current(g)) co_return;
  if (!phrase && config.provider == AsrProvider::tingwu && !hotwords_->words().isEmpty())
    showSnack(QStringLiteral("热词设置没有生效，请稍后重试"), false);

  // A copy, because toggles and failed channels change enabledTags_ while the loop is suspended.
  const QList<SpeakerTag> tags = enabledTags_;
  for (SpeakerTag tag : tags) {
    if (!current(g)) co_return;
    // A channel switched off meanwhile is not opened again.
    if (!enabledTags_.contains(tag)) continue;
    co_await _startSessionFor(tag);
  }
  if (!current(g)) co_return;
  if (enabledTags_.isEmpty()) {
    // A phase other than Capturing, such as NoConfig or NetError from a failed opening, is kept.
    // With two channels where one stream ended and the other is live and connected,
    // endedDuringStart_ is ignored and the phase becomes Transcribing.
    _setPhase(Phase::Idle);
  } else if (phase_ == Phase::Capturing) {
    // A stream that ended or failed during the start is judged now, as it would have been
    // while transcribing; open streams that all lost their connection are a network error.
    if (!anyStreamLive() && endedDuringStart_)
      _setPhase(*endedDuringStart_);
    else if (anyStreamLive() && !anyConnected())
      _setPhase(Phase::NetError);
    else
      _setPhase(Phase::Transcribing);
  }
}

// Opens the stream first and the capture second. A normal start listens only after the capture
// checks pass, and HeldLineStream keeps what arrives until then; a resume skips the checks and
// listens at once. The configuration is loaded anew for each channel.
QCoro::Task<> LiveSessionController::_startSessionFor(SpeakerTag tag, bool resume) {
  const Guard g = guard();
  const AsrConfig config = loadConfig_();
  if (!current(g)) co_return;
  if (!providerConfigured(config)) {
    _setPhase(Phase::NoConfig);
    co_return;
  }
  // Makes callbacks of the channel's previous stream stale before the new one is opened.
  ++asrGen_[tag];
  removeAsrSub(tag);

  HeldLineStream stream(co_await _openStream(config, tag));
  // _openStream has already set the phase and shown any message, so the channel stays enabled
  // here.
  if (!stream) co_return;
  // Leaves what this start opened when its run has ended meanwhile.
  auto abandon = [this, tag, &stream, &g] {
    HeldLineStream::Held ignored;
    stream.take(ignored).reset();
    // The core stops by tag, not by stream. If a newer run is already streaming, this call could
    // end that run's recognition on the same channel, so it is made only when nothing streams.
    if (g.life->mounted && !_streaming()) detach(core_->stopStreaming(tag), "stop recognition");
  };
  if (!current(g)) {
    abandon();
    co_return;
  }
  transcript_->beginTask(tag);
  // Opening counts as a caption, so the time without captions is measured from this start and not
  // from an older stream.
  lastCaptionAt_[tag] = now();

  if (resume) {
    _listenAsr(tag, std::move(stream));
    _ensureCapture(tag);
    lastAudioAt_[tag] = now();
    // A diarization that is still subscribed is kept, since _startDiarization would replace it
    // with a new one.
    if (tag == SpeakerTag::Others && !diarSubs_[SpeakerTag::Others]) _startDiarization(SpeakerTag::Others);
    co_return;
  }

  if (tag == SpeakerTag::Others) _startDiarization(SpeakerTag::Others);
  co_await _ensureCaptureChecked(tag);
  if (!current(g)) {
    abandon();
    co_return;
  }
  // A second round of polling, for an error that shows only after the first round. An empty result
  // also comes back when the run has ended, hence the guard check before it is read.
  std::optional<QString> error = co_await _awaitCaptureError(tag);
  if (!current(g)) {
    abandon();
    co_return;
  }
  if (!error) {
    if (!enabledTags_.contains(tag)) {
      // Switched off during the checks: its own stop has run.
      abandon();
      co_return;
    }
    _listenAsr(tag, std::move(stream));
    co_return;
  }
  // The capture failed, so everything opened for this channel is undone: the held stream is
  // dropped unheard, then recognition, diarization and capture stop. The other channel is not
  // touched.
  HeldLineStream::Held ignored;
  stream.take(ignored).reset();
  ++asrGen_[tag];
  detach(core_->stopStreaming(tag), "stop recognition");
  _stopDiarization(tag);
  _stopCapture(tag);
  dropChannel(tag);
}

void LiveSessionController::dropChannel(SpeakerTag tag) {
  setEnabled(tag, false);
  showSnack(skippedToast(tag), false);
  if (enabledTags_.isEmpty()) _setPhase(Phase::Idle);
}

// Returns null when nothing was opened, either because the run ended during a wait or because
// credentials or an address are missing. `config` is taken by value and lives in the coroutine's
// frame, so references into it stay valid across the waits.
QCoro::Task<std::unique_ptr<LineStream>> LiveSessionController::_openStream(AsrConfig config, SpeakerTag tag) {
  const Guard g = guard();
  if (config.provider == AsrProvider::qwen && config.qwen) {
    co_await _loadQwenTranslationTarget();
    if (!current(g)) co_return std::unique_ptr<LineStream>();
    QString sourceLanguage;
    try {
      const Json raw = loadRawConfig_();
      // A missing section or a value that is not a string leaves sourceLanguage empty, and the
      // hints are then built from the empty string.
      if (auto t = raw.find("tingwu"); t != raw.end() && t->is_object()) {
        if (auto s = t->find("sourceLanguage"); s != t->end() && s->is_string())
          sourceLanguage = configjson::toQString(s->get<std::string>());
      }
    } catch (const std::exception&) {
      // An unreadable raw configuration gives no source language.
    }
    QwenStartConfig start;
    start.url = config.qwen->url;
    start.apiKey = config.qwen->apiKey;
    start.model = config.qwen->model;
    start.languageHints = _qwenHintsFor(sourceLanguage);
    start.vocabulary = _qwenVocabulary();
    co_return core_->startQwen(start, tag);
  }
  if (config.provider == AsrProvider::tingwu && config.tingwu) {
    const TingwuStartConfig& section = *config.tingwu;
    // A code that is not in the list, compared exactly, is replaced by "multilingual" and does not
    // fail the start.
    const QString sourceLanguage =
        isTingwuLanguage(section.sourceLanguage) ? section.sourceLanguage : QStringLiteral("multilingual");
    const AsrTokenResult credentials = co_await ensureToken_();
    if (!current(g)) co_return std::unique_ptr<LineStream>();
    if (!credentials.token) {
      logLine(QStringLiteral("[asr] tingwu: no STS credentials (service unavailable)"));
      _setPhase(Phase::NetError);
      showSnack(QStringLiteral("暂时无法获取语音凭证，请检查网络后重试"), false);
      co_return std::unique_ptr<LineStream>();
    }
    // The section is copied and its keys are overwritten with the fetched credentials; the
    // configured accessKeyId only decides whether the provider counts as configured.
    TingwuStartConfig start = section;
    start.accessKeyId = credentials.token->accessKeyId;
    start.accessKeySecret = credentials.token->accessKeySecret;
    start.securityToken = credentials.token->securityToken;
    start.sourceLanguage = sourceLanguage;
    start.phraseId = phraseId_;
    co_return core_->startTingwu(start, tag);
  }
  if (!config.url.isEmpty()) co_return core_->startStreaming(config.url, config.token, tag);
  _setPhase(Phase::NoConfig);
  co_return std::unique_ptr<LineStream>();
}

void LiveSessionController::_listenAsr(SpeakerTag tag, std::unique_ptr<LineStream> stream) {
  _listenAsr(tag, HeldLineStream(std::move(stream)));
}

// Takes over the stream under a new generation. If that is 5, the failed and ended handlers carry
// 5; a later channel stop raises it to 6, and a late call with 5 is ignored.
void LiveSessionController::_listenAsr(SpeakerTag tag, HeldLineStream held) {
  const int gen = ++asrGen_[tag];
  HeldLineStream::Held early;
  std::unique_ptr<LineStream> stream = held.take(early);
  if (!stream) return;
  LineStream* s = stream.get();
  connect(s, &LineStream::line, this, [this, tag](const QByteArray& line) {
    noteAsrLine(tag, line);
    transcript_->handle(line, tag);
  });
  connect(s, &LineStream::failed, this, [this, tag, gen](const QString& message) { onAsrError(tag, gen, message); });
  connect(s, &LineStream::ended, this, [this, tag, gen] { onAsrEnded(tag, gen); });
  // Stored, and the link marked up, before the early lines are replayed: a replayed notice may
  // mark the link down again, and a replayed failure must find the subscription to remove it.
  asrSubs_[tag] = std::move(stream);
  linkDown_[tag] = false;
  emitStreamingIfChanged();
  emit pausedChanged();  // "paused without a stream" may have changed

  // What came before anyone listened.
  for (const QByteArray& line : early.lines) {
    // Handling a line may stop or restart the channel; the remaining lines then belong to an old
    // stream.
    if (asrGen_[tag] != gen) return;
    noteAsrLine(tag, line);
    transcript_->handle(line, tag);
  }
  if (early.failure) onAsrError(tag, gen, *early.failure);
  if (early.ended) onAsrEnded(tag, gen);
}

// The subscription goes first, so anyStreamLive no longer counts this stream. While capturing, the
// failure is only recorded for _startSessions to judge; while transcribing, the phase changes at
// once if no other stream is live.
void LiveSessionController::onAsrError(SpeakerTag tag, int gen, const QString& error) {
  if (asrGen_[tag] != gen) return;
  removeAsrSub(tag);
  logLine(QStringLiteral("[asr] ") + speakerTagName(tag) + QStringLiteral(": ") + error);
  if (!life_->mounted || !enabledTags_.contains(tag)) return;
  if (phase_ == Phase::Capturing) endedDuringStart_ = Phase::NetError;
  if (phase_ == Phase::Transcribing && !anyStreamLive()) _setPhase(Phase::NetError);
  checkLinks();
}

// Same path as onAsrError, but a stream that ends without a failure gives TaskError in place of
// NetError.
void LiveSessionController::onAsrEnded(SpeakerTag tag, int gen) {
  if (asrGen_[tag] != gen) return;
  removeAsrSub(tag);
  if (!life_->mounted || !enabledTags_.contains(tag)) return;
  if (phase_ == Phase::Capturing) endedDuringStart_ = Phase::TaskError;
  if (phase_ == Phase::Transcribing && !anyStreamLive()) _setPhase(Phase::TaskError);
  checkLinks();
}

bool LiveSessionController::anyConnected() const {
  return isConnected(SpeakerTag::SelfSpeaker) || isConnected(SpeakerTag::Others);
}

// Runs before the transcript handles the line, so it can only clear an older status, not one that
// this line sets.
void LiveSessionController::noteAsrLine(SpeakerTag tag, const QByteArray& line) {
  const QByteArray t = line.trimmed();
  if (t.isEmpty()) return;
  if (t.startsWith('[')) {
    if (isDisconnectNotice(QString::fromUtf8(t))) linkDown_[tag] = true;
    return;
  }
  // The service speaks again. A JSON event clears the channel's status in the transcript; a
  // plain answer does not, so the notice of the lost connection is dropped here.
  if (!std::exchange(linkDown_[tag], false)) return;
  const std::optional<QString>& status = transcript_->status();
  if (status && transcript_->statusTag() == tag && isDisconnectNotice(status->trimmed())) transcript_->clearStatus();
}

// Covers streams that are still open but have all lost their connection. During Capturing it does
// nothing, because _startSessions makes the same test at its end.
void LiveSessionController::checkLinks() {
  if (life_->mounted && phase_ == Phase::Transcribing && anyStreamLive() && !anyConnected()) _setPhase(Phase::NetError);
}

// --- capture

void LiveSessionController::_ensureCapture(SpeakerTag tag) {
  if (tag == SpeakerTag::SelfSpeaker)
    audio_->startMicrophone();
  else
    audio_->startLoopback();
}

void LiveSessionController::_stopCapture(SpeakerTag tag) {
  if (tag == SpeakerTag::SelfSpeaker)
    audio_->stopMicrophone();
  else
    audio_->stopLoopback();
}

// Waits once, then asks up to captureErrorTries times with a pause after each empty answer. With 3
// tries and no error that is the first wait plus three polls, and a normal start goes through it
// twice.
QCoro::Task<std::optional<QString>> LiveSessionController::_awaitCaptureError(SpeakerTag tag) {
  const Guard g = guard();
  co_await clock_.sleep(Millis(timings_.captureFirstWaitMs));
  for (int i = 0; i < timings_.captureErrorTries; ++i) {
    if (!current(g)) co_return std::nullopt;
    std::optional<QString> error = co_await core_->captureError(tag);
    if (error) co_return error;
    co_await clock_.sleep(Millis(timings_.capturePollMs));
  }
  co_return std::nullopt;
}

QCoro::Task<> LiveSessionController::_ensureCaptureChecked(SpeakerTag tag) {
  const Guard g = guard();
  _ensureCapture(tag);
  const std::optional<QString> error = co_await _awaitCaptureError(tag);
  // When the run has ended, the capture is left alone, as it may already serve a newer run.
  if (!error || !current(g)) co_return;
  _stopCapture(tag);
  setEnabled(tag, false);
  showSnack(skippedToast(tag), false);
  if (enabledTags_.isEmpty())
    _setPhase(Phase::Idle);
  else
    _setPhase(Phase::Capturing);
}

}  // namespace parlivo
