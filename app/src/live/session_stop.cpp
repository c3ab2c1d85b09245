// The stop of a live session, channel toggles, the subscriptions and the diarization of the
// system audio.
#include <QDebug>
#include <exception>
#include <utility>
#include <vector>

#include "async/detach.h"
#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "live/live_session_controller.h"
#include "parlivo/log.h"

namespace parlivo {
namespace {

// Drops a subscription: no more of its signals reach us; the object goes on a later turn (it
// may be the one emitting right now).
template <typename Stream>
void cancel(QObject* receiver, std::unique_ptr<Stream>& sub) {
  if (!sub) return;
  QObject::disconnect(sub.get(), nullptr, receiver, nullptr);
  sub.release()->deleteLater();
}

}  // namespace

void LiveSessionController::removeAsrSub(SpeakerTag tag) {
  if (!asrSubs_[tag]) return;
  cancel(this, asrSubs_[tag]);
  linkDown_[tag] = false;
  emitStreamingIfChanged();
  emit pausedChanged();  // "paused without a stream" may have changed
}

void LiveSessionController::removeDiarSub(SpeakerTag tag) { cancel(this, diarSubs_[tag]); }

void LiveSessionController::setEnabled(SpeakerTag tag, bool on) {
  if (enabledTags_.contains(tag) == on) return;
  if (on)
    enabledTags_.append(tag);
  else
    enabledTags_.removeAll(tag);
  emit channelsChanged();
}

void LiveSessionController::clearIdleState() {
  const bool hadPaused = !pausedTags_.isEmpty();
  pausedTags_.clear();
  pausedAt_ = {};
  pausedQuiet_ = {};
  resumeBackoff_ = {};
  if (hadPaused) emit pausedChanged();
}

void LiveSessionController::_stop() { detach(_stopAndSettle(), "stop"); }

QCoro::Task<> LiveSessionController::_stopAndSettle() {
  // Every step under way belongs to the run that ends here.
  ++runGen_;
  clearIdleState();
  transcript_->clearClockOffsets();
  _setPhase(Phase::Idle);
  _cancelSubs();
  // The notices of the stopped streams (a lost connection, a refused task) are over with them.
  transcript_->clearStatus();
  // Started at once, side by side; awaited below (after the screen's state is already idle).
  std::vector<std::pair<const char*, QCoro::Task<>>> steps;
  steps.emplace_back("close segments", _closeSegments());
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    if (diarSubs_[t]) steps.emplace_back("stop diarization", core_->stopDiarization(t));
  }
  steps.emplace_back("stop recognition", core_->stopAllStreaming());
  steps.emplace_back("stop capture", audio_->stop());
  transcript_->clearPartial(SpeakerTag::SelfSpeaker);
  transcript_->clearPartial(SpeakerTag::Others);
  emitStreamingIfChanged();
  for (auto& [what, step] : steps) {
    try {
      co_await std::move(step);
    } catch (const std::exception& e) {
      qWarning().noquote() << what << "failed:" << e.what();
    }
  }
}

QCoro::Task<> LiveSessionController::_stopForQuit() {
  const std::shared_ptr<Life> life = life_;
  if (_streaming()) co_await _stopAndSettle();
  // The lines already taken reach the store before the program ends.
  while (life->mounted && transcript_->storesInFlight() > 0) co_await clock_.sleep(Millis(20));
}

void LiveSessionController::_cancelSubs() {
  std::vector<std::unique_ptr<LineStream>> subs;
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    if (!asrSubs_[t]) continue;
    ++asrGen_[t];
    subs.push_back(std::move(asrSubs_[t]));
  }
  for (auto& s : subs) cancel(this, s);
  if (!subs.empty()) emitStreamingIfChanged();
}

void LiveSessionController::_toggleChannel(SpeakerTag tag) {
  const bool enable = !enabledTags_.contains(tag);
  setEnabled(tag, enable);
  if (_streaming()) {
    if (enable)
      detach(_startSessionFor(tag), "start channel");
    else
      _stopSessionFor(tag);
  }
  if (!enable) {
    transcript_->clearPartial(tag);
    _stopCapture(tag);
  }
}

void LiveSessionController::_stopSessionFor(SpeakerTag tag) {
  ++asrGen_[tag];
  removeAsrSub(tag);
  _stopDiarization(tag);
  detach(core_->stopStreaming(tag), "stop recognition");
  transcript_->clearPartial(tag);
}

// --- diarization

void LiveSessionController::_startDiarization(SpeakerTag tag) {
  const int gen = ++diarGen_[tag];
  removeDiarSub(tag);
  std::unique_ptr<SegmentStream> stream = core_->startDiarization(tag);
  SegmentStream* s = stream.get();
  connect(s, &SegmentStream::segment, this, [this, tag](const DiarSegment& segment) {
    transcript_->diarize(segment);
    const qint64 t = now();
    lastVoiceAt_[segment.tag] = t;
    lastAudioAt_[segment.tag] = t;
    if (segment.tag == SpeakerTag::Others) detach(_pullDiarMerges(tag), "diarization merges");
  });
  // A diarizer that cannot start costs the speaker labels, not the captions: the channel stays.
  connect(s, &SegmentStream::failed, this, [this, tag, gen](const QString& message) {
    logLine(QStringLiteral("[asr] diarization start failed: ") + message);
    if (diarGen_[tag] != gen || std::exchange(diarToastShown_, true)) return;
    showSnack(QStringLiteral("说话人识别没有启动，这场会议的字幕不区分说话人"), false);
  });
  connect(s, &SegmentStream::ended, this, [this, tag, gen] {
    if (diarGen_[tag] == gen) removeDiarSub(tag);
  });
  diarSubs_[tag] = std::move(stream);
}

void LiveSessionController::_stopDiarization(SpeakerTag tag) {
  if (diarSubs_[tag]) detach(core_->stopDiarization(tag), "stop diarization");
}

QCoro::Task<> LiveSessionController::_pullDiarMerges(SpeakerTag tag) {
  const std::shared_ptr<Life> life = life_;
  try {
    const QList<DiarMerge> merges = co_await core_->takeDiarMerges(tag);
    if (!life->mounted) co_return;
    if (!merges.isEmpty()) transcript_->applyDiarMerges(merges);
  } catch (const std::exception& e) {
    if (life->mounted) logLine(QStringLiteral("[diar-merge] ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace parlivo
