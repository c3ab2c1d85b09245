// The run of each channel of a live session: its recognition stream (opened, listened to,
// reopened, closed), its capture with the capture checks, and the diarization of the system
// audio. Generation counters per channel let a stream's late signals, and steps of a start that
// has been replaced, fall away.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "asr/asr_config.h"
#include "core_client/records.h"
#include "live/held_line_stream.h"
#include "live/live_life.h"
#include "live/phase.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

class AudioService;
class Clock;
class CoreClient;
class CurrentSession;
class LineStream;
class LiveAccess;
class RecognitionWatchdog;
class SegmentStream;
class StreamOpener;
struct LiveServices;
struct LiveTimings;

class ChannelRuns : public QObject {
  Q_OBJECT

 public:
  // Streams are opened by `opener`; what they bring is noted by `watchdog`; the first channel
  // to stream begins `session` unless one is current.
  ChannelRuns(LiveAccess& live, const LiveServices& services, StreamOpener& opener, RecognitionWatchdog& watchdog,
              CurrentSession& session);
  ~ChannelRuns() override;

  bool isLive(SpeakerTag tag) const { return asrSubs_[tag] != nullptr; }
  bool anyStreamLive() const { return isLive(SpeakerTag::SelfSpeaker) || isLive(SpeakerTag::Others); }
  // A channel's stream is open and its connection is not known to be down: the core has not
  // said "reconnecting" or "session ended" since the stream opened or the service last spoke.
  bool isConnected(SpeakerTag tag) const { return isLive(tag) && !linkDown_[tag]; }
  bool anyConnected() const { return isConnected(SpeakerTag::SelfSpeaker) || isConnected(SpeakerTag::Others); }
  // The channel's diarization stream is open (until the diarizer's last segments after a stop).
  bool isDiarizing(SpeakerTag tag) const { return diarSubs_[tag] != nullptr; }

  // A new run begins: what the previous one noted is forgotten.
  void beginRun();
  // Starts the enabled channels one after the other (the hot words synchronised first), then
  // sets the phase the starts lead to.
  QCoro::Task<> startAll();
  // A changed configuration reaches a running session: the hot words are synchronised again
  // and each channel is reopened.
  QCoro::Task<> reopenAll();
  // Opens the channel's recognition stream, starts its capture (with the checks unless it
  // resumes) and, for the system audio, its diarization; a channel whose capture fails is
  // dropped. `resume`: the watchdog reopens a channel of a running session.
  QCoro::Task<> start(SpeakerTag tag, bool resume = false);
  // Reopens a running channel's stream with the configuration as it is now (for a provider that
  // takes a changed configuration only so).
  QCoro::Task<> reopen(SpeakerTag tag);
  // Leaves the channel's stream and asks the core to stop it.
  void close(SpeakerTag tag);
  // Switches the channel on or off; in a running session it starts or stops.
  void toggle(SpeakerTag tag);
  // The channel is switched off during a session.
  void stop(SpeakerTag tag);
  // Drops every recognition subscription (the streams stay open in the core).
  void cancelAll();
  // Drops the diarization subscriptions (the diarizers stay running in the core).
  void cancelDiarization();
  // Drops every subscription, recognition and diarization, as the panel goes.
  void dropAll();

  void ensureCapture(SpeakerTag tag);
  void stopCapture(SpeakerTag tag);
  // The core's capture error, polled a few times after the first wait.
  QCoro::Task<std::optional<QString>> awaitCaptureError(SpeakerTag tag);

  void startDiarization(SpeakerTag tag);

 private:
  void listen(SpeakerTag tag, std::unique_ptr<LineStream> stream);
  // The same for a stream held since it was opened: what it delivered meanwhile comes first.
  void listen(SpeakerTag tag, HeldLineStream stream);
  // Starts the capture; a channel whose capture fails is switched off.
  QCoro::Task<> ensureCaptureChecked(SpeakerTag tag);
  // The first channel of a run is about to stream: the session is begun unless one is current,
  // and the core's session clock is anchored after its latest line. Once per run.
  QCoro::Task<> prepareSession();
  void stopDiarization(SpeakerTag tag);
  void removeAsrSub(SpeakerTag tag);
  void removeDiarSub(SpeakerTag tag);
  void dropChannel(SpeakerTag tag);
  void onAsrError(SpeakerTag tag, int gen, const QString& error);
  void onAsrEnded(SpeakerTag tag, int gen);
  // Follows a line of the channel's stream before the transcript reads it: the link state, and
  // the status of a lost connection once the service answers again.
  void noteAsrLine(SpeakerTag tag, const QByteArray& line);
  // A stream went away or the link state changed: the shown phase follows (open streams none of
  // which is connected show the network error), the meeting's phase does not.
  void checkLinks();
  QCoro::Task<> pullDiarMerges(SpeakerTag tag);
  LiveGuard guard() const { return LiveGuard::of(life_); }

  LiveAccess& live_;
  StreamOpener& opener_;
  RecognitionWatchdog& watchdog_;
  CurrentSession& session_;
  CoreClient& core_;
  Clock& clock_;
  const LiveTimings& timings_;
  TranscriptController& transcript_;
  AudioService& audio_;
  const std::function<AsrConfig()>& loadConfig_;
  std::shared_ptr<LiveLife> life_;
  PerChannel<std::unique_ptr<LineStream>> asrSubs_;
  PerChannel<int> asrGen_;
  PerChannel<std::unique_ptr<SegmentStream>> diarSubs_;
  PerChannel<int> diarGen_;
  PerChannel<bool> linkDown_;
  // A recognition stream that ended (taskError) or failed (netError) while a start was under way.
  std::optional<Phase> endedDuringStart_;
  bool diarToastShown_ = false;  // the toast of a diarizer that did not start, once per run
  bool sessionPrepared_ = false;  // prepareSession ran in this run
};

}  // namespace parlivo
