/*
 * Keeps recognition going on the enabled channels by comparing the times of their last audio,
 * voice and caption with the clock. A repeating check restarts capture when audio stops, restarts
 * recognition when voice brings no captions, and pauses a quiet channel until voice returns. The
 * note methods supply those times, so they have to be called as levels and captions arrive. The
 * channel coroutines test a LiveGuard after their waits and give up once it is no longer current.
 * A separate timer reminds once about a long session.
 */
#include "live/recognition_watchdog.h"

#include <algorithm>

#include "async/clock.h"
#include "async/detach.h"
#include "parlivo/log.h"
#include "host_clients/tray_service.h"
#include "live/channel_runs.h"
#include "live/live_access.h"
#include "live/live_services.h"
#include "live/panel_preferences.h"
#include "live/tray_notices.h"

namespace parlivo {

RecognitionWatchdog::RecognitionWatchdog(LiveAccess& live, const LiveServices& services, ChannelRuns& channels,
                                         const PanelPreferences& prefs)
    : live_(live),
      channels_(channels),
      prefs_(prefs),
      clock_(services.clock),
      timings_(services.timings),
      transcript_(services.transcript),
      notices_(services.notices),
      life_(services.life) {}

RecognitionWatchdog::~RecognitionWatchdog() = default;

qint64 RecognitionWatchdog::now() const { return clock_.nowEpochMs(); }

void RecognitionWatchdog::startTimer() {
  watchdogTimer_ = clock_.start(Millis(timings_.watchdogMs), true, [this] { check(); });
}

void RecognitionWatchdog::stopTimers() {
  watchdogTimer_.reset();
  guardTimer_.reset();
}

void RecognitionWatchdog::check() {
  // With the idle pause off, this check does no restarts or resumes either.
  if (!prefs_.pauseIdle() || !life_->mounted) return;
  const LiveTimings& timings = timings_;
  const qint64 t = now();
  const QList<SpeakerTag> tags = live_.enabledTags();
  for (SpeakerTag tag : tags) {
    const bool paused = pausedTags_.contains(tag);
    if (!channels_.isLive(tag) && !paused) continue;
    if (!paused) {
      // An unset time counts as now, so a channel that has not delivered any audio yet is not
      // restarted for it.
      const qint64 audioAt = lastAudioAt_[tag].value_or(t);
      if (t - audioAt > timings.noAudioMs) {
        logLine(QStringLiteral("[watchdog] no audio 15s; restarting capture ") + speakerTagName(tag));
        // Both times start again from now, so the reopened capture gets the full noAudioMs, 15 s
        // by default, instead of another restart at the next 5 s check.
        lastAudioAt_[tag] = t;
        lastCaptionAt_[tag] = t;
        detach(restartCapture(tag), "capture restart");
      } else if (t - lastCaptionAt_[tag].value_or(t) >= timings.noCaptionsMs) {
        // A channel that never had voice counts as having voice now.
        if (t - lastVoiceAt_[tag].value_or(t) <= timings.recentVoiceMs) {
          logLine(QStringLiteral("[watchdog] voice without captions; restarting ASR ") + speakerTagName(tag));
          lastCaptionAt_[tag] = t;
          detach(restartAsr(tag), "recognition restart");
        } else {
          // With captions 150 s old and voice 10 s old, silence explains the missing captions, so
          // the channel pauses. Voice 2 s old is within recentVoiceMs and would have restarted
          // recognition instead.
          pause(tag);
        }
      }
      continue;
    }
    // True marks a pause for silence, which ends with voice newer than the pause. False marks a
    // failed resume, which is retried by time alone.
    if (pausedQuiet_[tag].value_or(false)) {
      if (lastVoiceAt_[tag] && pausedAt_[tag] && *lastVoiceAt_[tag] > *pausedAt_[tag])
        detach(resume(tag), "recognition resume");
    } else {
      const qint64 backoff = resumeBackoff_[tag].value_or(timings.firstBackoffMs);
      if (t - pausedAt_[tag].value_or(t) > backoff) {
        // Raised before the outcome is known: by default the waits are 30, 60, 120 and 240 s, then
        // 300 s, because 480 is capped. A successful start does not reset it; noteFinal and
        // clearIdleState do.
        resumeBackoff_[tag] = std::min(backoff * 2, timings.maxBackoffMs);
        detach(resume(tag), "recognition resume");
      }
    }
  }
}

QCoro::Task<> RecognitionWatchdog::restartCapture(SpeakerTag tag) {
  if (!live_.enabledTags().contains(tag)) co_return;
  const LiveGuard g = LiveGuard::of(life_);
  channels_.stopCapture(tag);
  co_await clock_.sleep(Millis(timings_.restartPauseMs));
  // The channel may have been switched off during the pause, and reopening it would then capture
  // it unasked.
  if (!g.current() || !live_.enabledTags().contains(tag)) co_return;
  channels_.ensureCapture(tag);
  const std::optional<QString> error = co_await channels_.awaitCaptureError(tag);
  if (!g.current()) co_return;
  logLine(QStringLiteral("[watchdog] capture restarted ") + speakerTagName(tag) + QStringLiteral(" err=") +
          error.value_or(QString()));
  if (tag == SpeakerTag::Others && !channels_.isDiarizing(SpeakerTag::Others))
    channels_.startDiarization(SpeakerTag::Others);
}

QCoro::Task<> RecognitionWatchdog::restartAsr(SpeakerTag tag) {
  // The periodic check and ensureAudioAfterInterruption can both ask for a restart; a second one
  // would close the channel that the first is starting.
  if (restarting_[tag]) co_return;
  restarting_[tag] = true;
  const LiveGuard g = LiveGuard::of(life_);
  struct Done {
    RecognitionWatchdog* self;
    std::shared_ptr<LiveLife> life;
    SpeakerTag tag;
    // Runs on every way out, early returns included. It tests its own copy of life before touching
    // self, because the watchdog may be gone by then.
    ~Done() {
      if (life->mounted) self->restarting_[tag] = false;
    }
  } done{this, life_, tag};

  channels_.close(tag);
  co_await clock_.sleep(Millis(timings_.restartPauseMs));
  if (!g.current() || !live_.enabledTags().contains(tag)) co_return;
  try {
    co_await channels_.start(tag, true);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[asr] restart: ") + loggedText(e.what()));
  }
  if (!g.current()) co_return;
  // Judged by the channel's state, so a start that returns normally without a live channel is
  // reported like one that threw.
  if (!channels_.isLive(tag)) {
    logLine(QStringLiteral("[asr] restart failed for ") + speakerTagName(tag));
    live_.setPhase(Phase::NetError);
  }
}

void RecognitionWatchdog::pause(SpeakerTag tag) {
  if (pausedTags_.contains(tag)) return;
  // Read and saved as the offset before the channel closes, so the position reached so far is kept
  // for the next start.
  const qint64 clockMs = sourceClock(tag);
  transcript_.setClockOffset(tag, clockMs);
  channels_.close(tag);
  pausedTags_.append(tag);
  pausedAt_[tag] = now();
  pausedQuiet_[tag] = true;
  logLine(QStringLiteral("[idle] pause ") + speakerTagName(tag) + QStringLiteral(" quiet=true at ") +
          QString::number(clockMs) + QStringLiteral("ms"));
  live_.changed(LiveAccess::Change::Paused);
  // A size of one means no other channel was paused before, so a second channel falling quiet adds
  // no further notice.
  if (pausedTags_.size() == 1) {
    live_.showSnack(QStringLiteral("长时间没有说话，已暂停识别以节省流量；说话后自动恢复"), false);
    notices_.notify(QStringLiteral("idle"), QStringLiteral("已暂停识别"),
                          QStringLiteral("长时间没有说话，已暂停以节省流量；说话后会自动恢复。"), 600'000);
  }
}

// Takes the largest of the saved offset and the ends of this speaker's entries: offset 60000 with
// ends 58000 and 75000 gives 75000. Including the offset keeps the clock from moving back when
// there are no later entries.
qint64 RecognitionWatchdog::sourceClock(SpeakerTag tag) const {
  const TranscriptController* transcript = &transcript_;
  qint64 clockMs = transcript->clockOffset(tag).value_or(0);
  for (const EntryRef& e : transcript->entries()) {
    if (e->speaker == tag) clockMs = std::max(clockMs, e->endMs);
  }
  return clockMs;
}

void RecognitionWatchdog::setPaused(SpeakerTag tag, bool paused) {
  if (paused == pausedTags_.contains(tag)) return;
  if (paused)
    pausedTags_.append(tag);
  else
    pausedTags_.removeAll(tag);
  live_.changed(LiveAccess::Change::Paused);
}

void RecognitionWatchdog::clearIdleState() {
  // Read before the clear, so a change is announced only if something was paused.
  const bool hadPaused = !pausedTags_.isEmpty();
  pausedTags_.clear();
  pausedAt_ = {};
  pausedQuiet_ = {};
  resumeBackoff_ = {};
  if (hadPaused) live_.changed(LiveAccess::Change::Paused);
}

QCoro::Task<> RecognitionWatchdog::resume(SpeakerTag tag) {
  if (!pausedTags_.contains(tag)) co_return;
  const LiveGuard g = LiveGuard::of(life_);
  // Left the paused list before the wait, so a check in the meantime does not begin a second
  // resume.
  setPaused(tag, false);
  pausedAt_[tag].reset();
  pausedQuiet_[tag].reset();
  // The caption time from before the pause is already older than noCaptionsMs and would make the
  // next check pause or restart the channel again.
  lastCaptionAt_[tag] = now();
  logLine(QStringLiteral("[idle] resume ") + speakerTagName(tag));
  try {
    co_await channels_.start(tag, true);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[idle] resume: ") + loggedText(e.what()));
  }
  if (!g.current()) co_return;
  if (!channels_.isLive(tag)) {
    // The back-off counts from this failure, and the cleared quiet flag makes check retry without
    // waiting for voice.
    pausedAt_[tag] = now();
    pausedQuiet_[tag] = false;
    setPaused(tag, true);
  }
}

void RecognitionWatchdog::noteCaption(SpeakerTag tag) { lastCaptionAt_[tag] = now(); }

// A final result also ends the back-off; partial captions go through noteCaption and leave it.
void RecognitionWatchdog::noteFinal(SpeakerTag tag) {
  lastCaptionAt_[tag] = now();
  resumeBackoff_[tag].reset();
}

void RecognitionWatchdog::noteAudio(SpeakerTag tag) { lastAudioAt_[tag] = now(); }

void RecognitionWatchdog::noteLevel(SpeakerTag tag, double level) {
  const qint64 t = now();
  lastAudioAt_[tag] = t;
  // Quieter levels still prove that capture delivers, so silence leads to a pause and not to a
  // capture restart.
  if (level > 0.012) lastVoiceAt_[tag] = t;
}

void RecognitionWatchdog::noteVoice(SpeakerTag tag) {
  const qint64 t = now();
  lastVoiceAt_[tag] = t;
  lastAudioAt_[tag] = t;
}

void RecognitionWatchdog::noteTranscript() {
  for (SpeakerTag tag : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    if (!transcript_.partials(tag).isEmpty()) noteCaption(tag);
  }
  const auto& entries = transcript_.entries();
  if (entries.empty()) return;
  const TranscriptEntry& newest = *entries.back();
  // Entries with aiKind, notes and history are left out: they would put off a restart and clear
  // the back-off although recognition produced nothing.
  if (newest.isFinal && !newest.aiKind && !newest.isNote && !newest.fromHistory) noteFinal(newest.speaker);
}

QCoro::Task<> RecognitionWatchdog::ensureAudioAfterInterruption() {
  if (!live_.streaming()) co_return;
  const LiveGuard g = LiveGuard::of(life_);
  // A copy to loop over, because the enabled channels can change during the awaits; each is tested
  // again below.
  const QList<SpeakerTag> tags = live_.enabledTags();
  for (SpeakerTag tag : tags) {
    if (!g.current()) co_return;
    if (pausedTags_.contains(tag) || !live_.enabledTags().contains(tag)) continue;
    const std::optional<qint64> at = lastAudioAt_[tag];
    // Unlike in check, a channel with no recorded audio counts as stale here.
    if (at && now() - *at <= timings_.staleAudioMs) continue;
    logLine(QStringLiteral("[shot] audio stale after capture; restarting ") + speakerTagName(tag));
    co_await restartCapture(tag);
    if (!g.current()) co_return;
    if (!channels_.isLive(tag)) co_await restartAsr(tag);
  }
}

// --- the duration guard

void RecognitionWatchdog::startDurationGuard() {
  // An earlier start time is kept, so calling this again does not restart the count.
  if (!guardStartedAt_) guardStartedAt_ = now();
  if (!guardTimer_)
    guardTimer_ = clock_.start(Millis(timings_.guardTickMs), true, [this] { guardTick(); });
}

void RecognitionWatchdog::stopDurationGuard() {
  guardTimer_.reset();
  guardStartedAt_.reset();
  guardWarned_ = false;
}

void RecognitionWatchdog::guardTick() {
  if (!guardStartedAt_ || guardWarned_ || !life_->mounted) return;
  // Whole minutes, rounded down: 359 min 59 s gives 359 and stays below the default of 360.
  const qint64 minutes = (now() - *guardStartedAt_) / 60'000;
  if (minutes < timings_.guardReminderMinutes) return;
  // Stays set until stopDurationGuard, so later ticks do not repeat the reminder.
  guardWarned_ = true;
  live_.showSnack(QStringLiteral("本次会议已转写 6 小时，仍在继续；请确认是否需要停止"), false);
  detach(TrayService::notify(QStringLiteral("会议时长提醒"),
                             QStringLiteral("本次会议已持续转写 6 小时，请确认是否需要停止。")),
         "tray notice");
}

}  // namespace parlivo
