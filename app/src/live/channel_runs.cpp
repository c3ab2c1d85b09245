// The start of the channels: opening a channel's recognition stream, the capture checks and the
// subscription to the lines; their reopening with a changed configuration.
#include "live/channel_runs.h"

#include <utility>

#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "parlivo/log.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "live/current_session.h"
#include "live/live_access.h"
#include "live/live_services.h"
#include "live/recognition_watchdog.h"
#include "live/stream_opener.h"

namespace parlivo {
namespace {

// The self speaker is the microphone; the other tag is the system audio.
QString channelLabel(SpeakerTag tag) {
  return tag == SpeakerTag::SelfSpeaker ? QStringLiteral("麦克风") : QStringLiteral("系统音频");
}

QString skippedToast(SpeakerTag tag) { return channelLabel(tag) + QStringLiteral("没有启动成功，已跳过这一路"); }

// A core notice that the channel's connection is down.
bool isDisconnectNotice(const QString& trimmed) {
  // The leading bracket is required so that a JSON event whose caption merely contains
  // "reconnecting" is not taken for a notice.
  return trimmed.startsWith(QLatin1Char('[')) &&
         (trimmed.contains(QStringLiteral("reconnecting")) || trimmed.contains(QStringLiteral("session ended")));
}

}  // namespace

// The services are kept as references, loadConfig_ and timings_ included, so what they refer to
// must outlive this object; only life_ shares ownership. The core pointer is dereferenced here and
// must not be null.
ChannelRuns::ChannelRuns(LiveAccess& live, const LiveServices& services, StreamOpener& opener,
                         RecognitionWatchdog& watchdog, CurrentSession& session)
    : live_(live),
      opener_(opener),
      watchdog_(watchdog),
      session_(session),
      core_(*services.core),
      clock_(services.clock),
      timings_(services.timings),
      transcript_(services.transcript),
      audio_(services.audio),
      loadConfig_(services.loadConfig),
      life_(services.life) {}

// Defined here because the header only forward-declares the stream types, and unique_ptr needs
// them complete to destroy them.
ChannelRuns::~ChannelRuns() = default;

QCoro::Task<> ChannelRuns::startAll() {
  const LiveGuard g = guard();
  if (live_.enabledTags().isEmpty()) {
    live_.setPhase(Phase::Idle);
    co_return;
  }
  const AsrConfig config = loadConfig_();
  co_await opener_.applyHotwords(config);
  if (!g.current()) co_return;

  // A copy, because channels can be switched off while the loop awaits a start.
  const QList<SpeakerTag> tags = live_.enabledTags();
  for (SpeakerTag tag : tags) {
    if (!g.current()) co_return;
    // A channel switched off meanwhile is not opened again.
    if (!live_.enabledTags().contains(tag)) continue;
    co_await start(tag);
  }
  if (!g.current()) co_return;
  // Transcribing is reached only from Capturing, so a NoConfig set by start stays visible.
  if (live_.enabledTags().isEmpty()) {
    live_.setPhase(Phase::Idle);
  } else if (live_.phase() == Phase::Capturing) {
    // A stream that ended or failed during the start is judged now, as it would have been
    // while transcribing. Open streams whose connections are down record all the same: the
    // pill shows the drop (shownPhase), the meeting is transcribing.
    if (!anyStreamLive() && endedDuringStart_)
      live_.setPhase(*endedDuringStart_);
    else
      live_.setPhase(Phase::Transcribing);
  }
}

void ChannelRuns::beginRun() {
  endedDuringStart_.reset();
  diarToastShown_ = false;
  sessionPrepared_ = false;
}

QCoro::Task<> ChannelRuns::prepareSession() {
  // The flag is set only at the very end, so a preparation cut short is repeated by the next
  // channel, while a finished one is skipped.
  if (sessionPrepared_) co_return;
  const LiveGuard g = guard();
  co_await session_.ensure();
  if (!g.current()) co_return;
  // Lines of this run, the diarizer's segments and replayed audio keep to one clock, which goes
  // on after the session's latest line.
  const qint64 at = transcript_.sessionClockStart();
  // The core and the transcript get the same value; different ones would shift captions against
  // diarizer segments.
  co_await core_.setSessionClock(at);
  if (!g.current()) co_return;
  transcript_.anchorSessionClock(at);
  sessionPrepared_ = true;
}

QCoro::Task<> ChannelRuns::start(SpeakerTag tag, bool resume) {
  const LiveGuard g = guard();
  const AsrConfig config = loadConfig_();
  if (!g.current()) co_return;
  if (!StreamOpener::configured(config)) {
    live_.setPhase(Phase::NoConfig);
    co_return;
  }
  // Raised before the old subscription goes, so a late failure or end of the old stream no longer
  // matches its generation.
  ++asrGen_[tag];
  removeAsrSub(tag);

  // The holder collects lines, a failure or an end that arrive during the awaits below; listen
  // replays them. Without it they would be lost, as nothing is connected yet.
  HeldLineStream stream(co_await opener_.open(config, tag));
  if (!stream) co_return;
  // Leaves what this start opened when its run has ended meanwhile.
  auto abandon = [this, tag, &stream, &g] {
    HeldLineStream::Held ignored;
    stream.take(ignored).reset();
    // stopStreaming names only the channel, not a stream, so it is sent only when no session is
    // streaming; otherwise it could stop the stream of a newer run.
    if (g.life->mounted && !live_.streaming()) detach(core_.stopStreaming(tag), "stop recognition");
  };
  if (!g.current()) {
    abandon();
    co_return;
  }
  // A session row only once a channel is about to stream.
  co_await prepareSession();
  if (!g.current()) {
    abandon();
    co_return;
  }
  transcript_.beginTask(tag);
  watchdog_.noteCaption(tag);

  // A resumed channel listens at once and skips the capture polls. Diarization is started only if
  // no subscription is left from before.
  if (resume) {
    listen(tag, std::move(stream));
    ensureCapture(tag);
    watchdog_.noteAudio(tag);
    if (tag == SpeakerTag::Others && !diarSubs_[SpeakerTag::Others]) startDiarization(SpeakerTag::Others);
    co_return;
  }

  if (tag == SpeakerTag::Others) startDiarization(SpeakerTag::Others);
  co_await ensureCaptureChecked(tag);
  if (!g.current()) {
    abandon();
    co_return;
  }
  // A second round of polls, after the one inside ensureCaptureChecked, catches a capture error
  // that appears later.
  std::optional<QString> error = co_await awaitCaptureError(tag);
  if (!g.current()) {
    abandon();
    co_return;
  }
  if (!error) {
    if (!live_.enabledTags().contains(tag)) {
      // Switched off during the checks: its own stop has run.
      abandon();
      co_return;
    }
    listen(tag, std::move(stream));
    co_return;
  }
  // A late capture error undoes what this start opened: the held stream, the core's recognition,
  // diarization and capture. The channel is then switched off with a notice.
  HeldLineStream::Held ignored;
  stream.take(ignored).reset();
  ++asrGen_[tag];
  detach(core_.stopStreaming(tag), "stop recognition");
  stopDiarization(tag);
  stopCapture(tag);
  dropChannel(tag);
}

void ChannelRuns::dropChannel(SpeakerTag tag) {
  // Switched off before the emptiness test below, so that dropping the last channel leads to Idle.
  live_.setEnabled(tag, false);
  live_.showSnack(skippedToast(tag), false);
  if (live_.enabledTags().isEmpty()) live_.setPhase(Phase::Idle);
}

QCoro::Task<> ChannelRuns::reopen(SpeakerTag tag) {
  const LiveGuard g = guard();
  const AsrConfig config = loadConfig_();
  if (!g.current() || !StreamOpener::reopensForChanges(config)) co_return;
  // Closing comes before the wait, which gives the core time to stop the old stream before a new
  // one is opened for the same channel.
  close(tag);
  co_await clock_.sleep(Millis(timings_.restartAsrWaitMs));
  // A channel switched off meanwhile stays closed.
  if (!g.current() || !live_.enabledTags().contains(tag)) co_return;
  std::unique_ptr<LineStream> stream = co_await opener_.open(config, tag);
  if (!stream) co_return;
  if (!g.current() || !live_.enabledTags().contains(tag)) {
    stream.reset();
    if (g.life->mounted && !live_.streaming()) detach(core_.stopStreaming(tag), "stop recognition");
    co_return;
  }
  transcript_.beginTask(tag);
  // No await lies between the opening and this call, so the stream needs no holder as it does in
  // start.
  listen(tag, std::move(stream));
}

QCoro::Task<> ChannelRuns::reopenAll() {
  // Without a running session there is nothing to reopen; the next start loads the configuration
  // itself.
  if (!live_.streaming()) {
    live_.setPhase(Phase::Idle);
    co_return;
  }
  const LiveGuard g = guard();
  const AsrConfig config = loadConfig_();
  co_await opener_.applyHotwords(config);
  if (!g.current()) co_return;
  co_await clock_.sleep(Millis(timings_.applyConfigWaitMs));
  if (!g.current()) co_return;
  const QList<SpeakerTag> tags = live_.enabledTags();
  for (SpeakerTag tag : tags) {
    co_await reopen(tag);
    if (!g.current()) co_return;
  }
  live_.setPhase(Phase::Transcribing);
}

void ChannelRuns::listen(SpeakerTag tag, std::unique_ptr<LineStream> stream) {
  // Wrapped so that fresh and held streams share one path.
  listen(tag, HeldLineStream(std::move(stream)));
}

void ChannelRuns::listen(SpeakerTag tag, HeldLineStream held) {
  // The failure and end handlers capture this number. If it is 6 here, they act while the counter
  // stays 6; a close makes it 7 and they return at once.
  const int gen = ++asrGen_[tag];
  HeldLineStream::Held early;
  std::unique_ptr<LineStream> stream = held.take(early);
  if (!stream) return;
  LineStream* s = stream.get();
  TranscriptController* transcript = &transcript_;
  // Lines carry no generation test: removeAsrSub disconnects the stream, which ends their
  // delivery. noteAsrLine runs first because it must see the status before the transcript handles
  // the line.
  connect(s, &LineStream::line, this, [this, tag, transcript](const QByteArray& line) {
    noteAsrLine(tag, line);
    transcript->handle(line, tag);
  });
  connect(s, &LineStream::failed, this, [this, tag, gen](const QString& message) { onAsrError(tag, gen, message); });
  connect(s, &LineStream::ended, this, [this, tag, gen] { onAsrEnded(tag, gen); });
  // Stored before the replay below, so that an early failure or end finds a subscription to
  // remove.
  asrSubs_[tag] = std::move(stream);
  linkDown_[tag] = false;
  live_.changed(LiveAccess::Change::Streams);
  live_.changed(LiveAccess::Change::Paused);  // "paused without a stream" may have changed

  // What came before anyone listened.
  for (const QByteArray& line : early.lines) {
    // Handling a line may have closed or replaced the channel; the rest then belongs to an old
    // stream.
    if (asrGen_[tag] != gen) return;
    noteAsrLine(tag, line);
    transcript->handle(line, tag);
  }
  if (early.failure) onAsrError(tag, gen, *early.failure);
  if (early.ended) onAsrEnded(tag, gen);
}

void ChannelRuns::onAsrError(SpeakerTag tag, int gen, const QString& error) {
  if (asrGen_[tag] != gen) return;
  // Removed before the phase is judged, so that anyStreamLive no longer counts this channel.
  removeAsrSub(tag);
  logLine(QStringLiteral("[asr] ") + speakerTagName(tag) + QStringLiteral(": ") + loggedText(error));
  if (!life_->mounted || !live_.enabledTags().contains(tag)) return;
  // During a start the phase is not changed yet, as another channel may still come up; startAll
  // reads this note at the end.
  if (live_.phase() == Phase::Capturing) endedDuringStart_ = Phase::NetError;
  if (live_.phase() == Phase::Transcribing && !anyStreamLive()) live_.setPhase(Phase::NetError);
  checkLinks();
}

void ChannelRuns::onAsrEnded(SpeakerTag tag, int gen) {
  if (asrGen_[tag] != gen) return;
  removeAsrSub(tag);
  if (!life_->mounted || !live_.enabledTags().contains(tag)) return;
  // As with a failure, but an ended stream leads to TaskError instead of NetError.
  if (live_.phase() == Phase::Capturing) endedDuringStart_ = Phase::TaskError;
  if (live_.phase() == Phase::Transcribing && !anyStreamLive()) live_.setPhase(Phase::TaskError);
  checkLinks();
}

void ChannelRuns::noteAsrLine(SpeakerTag tag, const QByteArray& line) {
  const QByteArray t = line.trimmed();
  if (t.isEmpty()) return;
  if (t.startsWith('[')) {
    // The exchange returns the old state, so only the first of several notices in a row reports a
    // change. Other bracketed lines leave the link state alone.
    if (isDisconnectNotice(QString::fromUtf8(t)) && !std::exchange(linkDown_[tag], true)) checkLinks();
    return;
  }
  // The service speaks again. A JSON event clears the channel's status in the transcript; a
  // plain answer does not, so the notice of the lost connection is dropped here.
  if (!std::exchange(linkDown_[tag], false)) return;
  checkLinks();
  TranscriptController* transcript = &transcript_;
  const std::optional<QString>& status = transcript->status();
  // Only this channel's own disconnect notice is cleared; another channel's status or a different
  // message stays.
  if (status && transcript->statusTag() == tag && isDisconnectNotice(status->trimmed())) transcript->clearStatus();
}

void ChannelRuns::checkLinks() {
  if (life_->mounted) live_.changed(LiveAccess::Change::Streams);  // the shown phase may have changed
}

// --- capture

void ChannelRuns::ensureCapture(SpeakerTag tag) {
  if (tag == SpeakerTag::SelfSpeaker)
    audio_.startMicrophone();
  else
    audio_.startLoopback();
}

void ChannelRuns::stopCapture(SpeakerTag tag) {
  if (tag == SpeakerTag::SelfSpeaker)
    audio_.stopMicrophone();
  else
    audio_.stopLoopback();
}

// None means no error was seen or the run was replaced, so callers test their guard afterwards.
// With a first wait of 500 ms, 3 tries and a poll wait of 200 ms, a channel without an error takes
// at least 1100 ms, since the wait also follows the last try.
QCoro::Task<std::optional<QString>> ChannelRuns::awaitCaptureError(SpeakerTag tag) {
  const LiveGuard g = guard();
  const LiveTimings& timings = timings_;
  co_await clock_.sleep(Millis(timings.captureFirstWaitMs));
  for (int i = 0; i < timings.captureErrorTries; ++i) {
    if (!g.current()) co_return std::nullopt;
    std::optional<QString> error = co_await core_.captureError(tag);
    if (error) co_return error;
    co_await clock_.sleep(Millis(timings.capturePollMs));
  }
  co_return std::nullopt;
}

QCoro::Task<> ChannelRuns::ensureCaptureChecked(SpeakerTag tag) {
  const LiveGuard g = guard();
  ensureCapture(tag);
  const std::optional<QString> error = co_await awaitCaptureError(tag);
  // A replaced run leaves the capture alone, as a newer run may be using it.
  if (!error || !g.current()) co_return;
  stopCapture(tag);
  live_.setEnabled(tag, false);
  live_.showSnack(skippedToast(tag), false);
  if (live_.enabledTags().isEmpty())
    live_.setPhase(Phase::Idle);
  else
    live_.setPhase(Phase::Capturing);
}

}  // namespace parlivo
