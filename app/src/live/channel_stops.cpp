// The end of a channel's run (its subscriptions, the stop of one channel), a channel switched
// on or off, and the diarization of the system audio.
#include <exception>
#include <utility>
#include <vector>

#include "async/detach.h"
#include "parlivo/log.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "live/channel_runs.h"
#include "live/live_access.h"
#include "live/recognition_watchdog.h"
#include "transcript/transcript_controller.h"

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

void ChannelRuns::removeAsrSub(SpeakerTag tag) {
  if (!asrSubs_[tag]) return;
  cancel(this, asrSubs_[tag]);
  linkDown_[tag] = false;
  live_.changed(LiveAccess::Change::Streams);
  live_.changed(LiveAccess::Change::Paused);  // "paused without a stream" may have changed
}

void ChannelRuns::removeDiarSub(SpeakerTag tag) { cancel(this, diarSubs_[tag]); }

void ChannelRuns::close(SpeakerTag tag) {
  ++asrGen_[tag];
  removeAsrSub(tag);
  detach(core_.stopStreaming(tag), "stop recognition");
}

void ChannelRuns::cancelAll() {
  std::vector<std::unique_ptr<LineStream>> subs;
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    if (!asrSubs_[t]) continue;
    ++asrGen_[t];
    subs.push_back(std::move(asrSubs_[t]));
  }
  for (auto& s : subs) cancel(this, s);
  if (!subs.empty()) live_.changed(LiveAccess::Change::Streams);
}

void ChannelRuns::cancelDiarization() {
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) removeDiarSub(t);
}

void ChannelRuns::dropAll() {
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    removeAsrSub(t);
    removeDiarSub(t);
  }
}

void ChannelRuns::toggle(SpeakerTag tag) {
  const bool enable = !live_.enabledTags().contains(tag);
  live_.setEnabled(tag, enable);
  if (live_.streaming()) {
    if (enable)
      detach(start(tag), "start channel");
    else
      stop(tag);
  }
  if (!enable) {
    transcript_.clearPartial(tag);
    stopCapture(tag);
  }
}

void ChannelRuns::stop(SpeakerTag tag) {
  ++asrGen_[tag];
  removeAsrSub(tag);
  stopDiarization(tag);
  detach(core_.stopStreaming(tag), "stop recognition");
  transcript_.clearPartial(tag);
}

// --- diarization

void ChannelRuns::startDiarization(SpeakerTag tag) {
  const int gen = ++diarGen_[tag];
  removeDiarSub(tag);
  std::unique_ptr<SegmentStream> stream = core_.startDiarization(tag);
  SegmentStream* s = stream.get();
  connect(s, &SegmentStream::segment, this, [this, tag](const DiarSegment& segment) {
    transcript_.diarize(segment);
    watchdog_.noteVoice(segment.tag);
    if (segment.tag == SpeakerTag::Others) detach(pullDiarMerges(tag), "diarization merges");
  });
  // A diarizer that cannot start costs the speaker labels, not the captions: the channel stays.
  connect(s, &SegmentStream::failed, this, [this, tag, gen](const QString& message) {
    logLine(QStringLiteral("[asr] diarization start failed: ") + message);
    if (diarGen_[tag] != gen || std::exchange(diarToastShown_, true)) return;
    live_.showSnack(QStringLiteral("说话人识别没有启动，这场会议的字幕不区分说话人"), false);
  });
  connect(s, &SegmentStream::ended, this, [this, tag, gen] {
    if (diarGen_[tag] == gen) removeDiarSub(tag);
  });
  diarSubs_[tag] = std::move(stream);
}

void ChannelRuns::stopDiarization(SpeakerTag tag) {
  if (diarSubs_[tag]) detach(core_.stopDiarization(tag), "stop diarization");
}

QCoro::Task<> ChannelRuns::pullDiarMerges(SpeakerTag tag) {
  const std::shared_ptr<LiveLife> life = life_;
  TranscriptController* transcript = &transcript_;
  try {
    const QList<DiarMerge> merges = co_await core_.takeDiarMerges(tag);
    if (!life->mounted) co_return;
    if (!merges.isEmpty()) transcript->applyDiarMerges(merges);
  } catch (const std::exception& e) {
    if (life->mounted) logLine(QStringLiteral("[diar-merge] ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace parlivo
