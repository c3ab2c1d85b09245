// The recognition watchdog of a live session, on its own timers: every few seconds it restarts
// a channel's capture that brings no levels, restarts recognition when voice brings no captions,
// pauses a silent channel (the idle pause) and resumes it on voice or after a back-off; the
// duration guard reminds after six hours of transcription. It keeps when each channel last had
// audio, voice and captions.
#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <memory>
#include <optional>

#include "core_client/records.h"
#include "live/live_life.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

class ChannelRuns;
class Clock;
class ClockTimer;
class LiveAccess;
class PanelPreferences;
class TrayNotices;
struct LiveServices;
struct LiveTimings;

class RecognitionWatchdog {
 public:
  // Restarts, pauses and resumes go through `channels`; `prefs` tells whether the idle pause is on.
  RecognitionWatchdog(LiveAccess& live, const LiveServices& services, ChannelRuns& channels,
                      const PanelPreferences& prefs);
  ~RecognitionWatchdog();

  // The periodic check runs from here until `stopTimers`.
  void startTimer();
  void stopTimers();

  // After a screenshot or a pasted image: channels whose audio went stale get their capture
  // (and, when it has none, their recognition) restarted.
  QCoro::Task<> ensureAudioAfterInterruption();

  const QList<SpeakerTag>& pausedTags() const { return pausedTags_; }
  bool isPaused(SpeakerTag tag) const { return pausedTags_.contains(tag); }
  std::optional<qint64> resumeBackoffMs(SpeakerTag tag) const { return resumeBackoff_[tag]; }
  // A stop: no channel is paused any more.
  void clearIdleState();
  void resetBackoff() { resumeBackoff_ = {}; }

  // What the channel just had.
  void noteCaption(SpeakerTag tag);
  // A final caption: also ends the resume back-off.
  void noteFinal(SpeakerTag tag);
  void noteAudio(SpeakerTag tag);
  void noteLevel(SpeakerTag tag, double level);
  void noteVoice(SpeakerTag tag);
  // The transcript changed: a channel with a partial line had a caption, and the newest final
  // line of speech is noted as a final.
  void noteTranscript();

  // The duration guard, from the start of transcription until idle.
  void startDurationGuard();
  void stopDurationGuard();

 private:
  // One round of the check.
  void check();
  QCoro::Task<> restartCapture(SpeakerTag tag);
  QCoro::Task<> restartAsr(SpeakerTag tag);
  void pause(SpeakerTag tag);
  QCoro::Task<> resume(SpeakerTag tag);
  // Where the channel's source clock stands: the end of its newest line, at least its offset.
  qint64 sourceClock(SpeakerTag tag) const;
  void guardTick();
  void setPaused(SpeakerTag tag, bool paused);
  qint64 now() const;

  LiveAccess& live_;
  ChannelRuns& channels_;
  const PanelPreferences& prefs_;
  Clock& clock_;
  const LiveTimings& timings_;
  TranscriptController& transcript_;
  TrayNotices& notices_;
  std::shared_ptr<LiveLife> life_;
  PerChannel<bool> restarting_;
  QList<SpeakerTag> pausedTags_;
  PerChannel<std::optional<qint64>> pausedAt_;
  PerChannel<std::optional<bool>> pausedQuiet_;
  PerChannel<std::optional<qint64>> resumeBackoff_;
  PerChannel<std::optional<qint64>> lastCaptionAt_;
  PerChannel<std::optional<qint64>> lastAudioAt_;
  PerChannel<std::optional<qint64>> lastVoiceAt_;
  std::unique_ptr<ClockTimer> watchdogTimer_;
  std::optional<qint64> guardStartedAt_;
  std::unique_ptr<ClockTimer> guardTimer_;
  bool guardWarned_ = false;
};

}  // namespace parlivo
