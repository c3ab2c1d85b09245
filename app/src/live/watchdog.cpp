// The recognition watchdog: capture restarts without levels, recognition restarts when voice
// brings no captions, the idle pause of silent channels and their resume, level bookkeeping and
// the 6-hour reminder.
#include <algorithm>

#include "async/clock.h"
#include "async/detach.h"
#include "core_client/core_client.h"
#include "host_clients/tray_service.h"
#include "live/live_session_controller.h"
#include "parlivo/log.h"

namespace parlivo {

// One pass over the enabled channels. A running channel has its capture restarted, its recognition
// restarted or its recognition paused; a paused one is resumed on voice or after a back-off.
// Channels that are neither live nor paused are left alone.
void LiveSessionController::_checkIdleAsr() {
  if (!pauseIdle_ || !life_->mounted) return;
  const qint64 t = now();
  // A copy, because the restarts and resumes started in the loop run partly at once and the loop
  // must not depend on the member list meanwhile.
  const QList<SpeakerTag> tags = enabledTags_;
  for (SpeakerTag tag : tags) {
    const bool paused = pausedTags_.contains(tag);
    if (!isLive(tag) && !paused) continue;
    if (!paused) {
      // A channel without any recorded level counts as heard just now, so it never gets restarted
      // on this ground.
      const qint64 audioAt = lastAudioAt_[tag].value_or(t);
      if (t - audioAt > timings_.noAudioMs) {
        logLine(QStringLiteral("[watchdog] no audio 15s; restarting capture ") + speakerTagName(tag));
        // Both times are renewed so that the next ticks give the restarted capture a full
        // noAudioMs, and recognition a full noCaptionsMs, before acting again.
        lastAudioAt_[tag] = t;
        lastCaptionAt_[tag] = t;
        detach(_restartCapture(tag), "capture restart");
      } else if (t - lastCaptionAt_[tag].value_or(t) >= timings_.noCaptionsMs) {
        // A channel that never had voice counts as having voice now.
        if (t - lastVoiceAt_[tag].value_or(t) <= timings_.recentVoiceMs) {
          logLine(QStringLiteral("[watchdog] voice without captions; restarting ASR ") + speakerTagName(tag));
          lastCaptionAt_[tag] = t;
          detach(_restartAsr(tag), "recognition restart");
        } else {
          // No captions and no recent voice means silence, not a fault, so the stream is closed
          // until someone speaks.
          _pauseAsr(tag);
        }
      }
      continue;
    }
    // A pause for silence ends only on voice heard after it began; a pause left by a failed resume
    // ends by time.
    if (pausedQuiet_[tag].value_or(false)) {
      if (lastVoiceAt_[tag] && pausedAt_[tag] && *lastVoiceAt_[tag] > *pausedAt_[tag])
        detach(_resumeAsr(tag), "recognition resume");
    } else {
      const qint64 backoff = resumeBackoff_[tag].value_or(timings_.firstBackoffMs);
      if (t - pausedAt_[tag].value_or(t) > backoff) {
        // The wait doubles with each try up to the maximum. With a first wait of 5 s and a maximum
        // of 30 s, say, the tries come after more than 5, 10, 20, 30 and 30 s, each counted from
        // the pausedAt_ that the failed resume set.
        resumeBackoff_[tag] = std::min(backoff * 2, timings_.maxBackoffMs);
        detach(_resumeAsr(tag), "recognition resume");
      }
    }
  }
}

QCoro::Task<> LiveSessionController::_restartCapture(SpeakerTag tag) {
  if (!enabledTags_.contains(tag)) co_return;
  const Guard g = guard();
  _stopCapture(tag);
  co_await clock_.sleep(Millis(timings_.restartPauseMs));
  // The run may have changed or the channel been switched off during the pause; starting capture
  // then would bring back a source nobody wants.
  if (!current(g) || !enabledTags_.contains(tag)) co_return;
  _ensureCapture(tag);
  const std::optional<QString> error = co_await _awaitCaptureError(tag);
  if (!current(g)) co_return;
  logLine(QStringLiteral("[watchdog] capture restarted ") + speakerTagName(tag) + QStringLiteral(" err=") +
          error.value_or(QString()));
  // Diarization is started again only for the other speakers' channel, and only if it has no
  // subscription left.
  if (tag == SpeakerTag::Others && !diarSubs_[SpeakerTag::Others]) _startDiarization(SpeakerTag::Others);
}

QCoro::Task<> LiveSessionController::_restartAsr(SpeakerTag tag) {
  // Several callers can ask for a restart, so one already under way for the channel makes this
  // call do nothing.
  if (restarting_[tag]) co_return;
  restarting_[tag] = true;
  const Guard g = guard();
  // Clears the flag on every way out, early returns and exceptions included. It holds life_
  // itself, so it can tell whether the controller may still be touched.
  struct Done {
    LiveSessionController* self;
    std::shared_ptr<Life> life;
    SpeakerTag tag;
    ~Done() {
      if (life->mounted) self->restarting_[tag] = false;
    }
  } done{this, life_, tag};

  ++asrGen_[tag];
  // The subscription goes before the stop is requested, so what the old stream still sends while
  // stopping no longer comes in through it.
  removeAsrSub(tag);
  detach(core_->stopStreaming(tag), "stop recognition");
  co_await clock_.sleep(Millis(timings_.restartPauseMs));
  if (!current(g) || !enabledTags_.contains(tag)) co_return;
  try {
    co_await _startSessionFor(tag, true);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[asr] restart: ") + QString::fromUtf8(e.what()));
  }
  if (!current(g)) co_return;
  // Success is judged by the stream being live, not by the absence of an exception, so a start
  // that quietly brought no stream is reported as well.
  if (!isLive(tag)) {
    logLine(QStringLiteral("[asr] restart failed for ") + speakerTagName(tag));
    _setPhase(Phase::NetError);
  }
}

void LiveSessionController::_pauseAsr(SpeakerTag tag) {
  if (pausedTags_.contains(tag)) return;
  // Taken from the transcript and stored as the channel's offset before the stream is closed, so
  // the point recognition had reached is kept over the pause.
  const qint64 clockMs = _sourceClock(tag);
  transcript_->setClockOffset(tag, clockMs);
  ++asrGen_[tag];
  removeAsrSub(tag);
  detach(core_->stopStreaming(tag), "stop recognition");
  pausedTags_.append(tag);
  pausedAt_[tag] = now();
  // Marks the pause as one for silence, which _checkIdleAsr() ends on voice and not on a back-off.
  pausedQuiet_[tag] = true;
  logLine(QStringLiteral("[idle] pause ") + speakerTagName(tag) + QStringLiteral(" quiet=true at ") +
          QString::number(clockMs) + QStringLiteral("ms"));
  emit pausedChanged();
  // Only the first paused channel is announced; a second one joining it adds no toast or notice.
  if (pausedTags_.size() == 1) {
    showSnack(QStringLiteral("长时间没有说话，已暂停识别以节省流量；说话后自动恢复"), false);
    _notify(QStringLiteral("idle"), QStringLiteral("已暂停识别"),
            QStringLiteral("长时间没有说话，已暂停以节省流量；说话后会自动恢复。"), 600'000);
  }
}

// The furthest point known for the channel: with an offset of 60 000 and captions ending at 61 500
// and 64 200 it is 64 200. The largest end is sought because the last entry may belong to another
// speaker.
qint64 LiveSessionController::_sourceClock(SpeakerTag tag) const {
  qint64 clockMs = transcript_->clockOffset(tag).value_or(0);
  for (const EntryRef& e : transcript_->entries()) {
    if (e->speaker == tag) clockMs = std::max(clockMs, e->endMs);
  }
  return clockMs;
}

void LiveSessionController::setPaused(SpeakerTag tag, bool paused) {
  // Setting the state it already has does nothing, so the list holds no duplicates and the signal
  // means a real change.
  if (paused == pausedTags_.contains(tag)) return;
  if (paused)
    pausedTags_.append(tag);
  else
    pausedTags_.removeAll(tag);
  emit pausedChanged();
}

QCoro::Task<> LiveSessionController::_resumeAsr(SpeakerTag tag) {
  if (!pausedTags_.contains(tag)) co_return;
  const Guard g = guard();
  // The pause is lifted before the wait, so a watchdog tick during the opening does not start a
  // second resume.
  setPaused(tag, false);
  pausedAt_[tag].reset();
  pausedQuiet_[tag].reset();
  // Gives the new stream a full noCaptionsMs before the watchdog can call it silent.
  lastCaptionAt_[tag] = now();
  logLine(QStringLiteral("[idle] resume ") + speakerTagName(tag));
  try {
    co_await _startSessionFor(tag, true);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[idle] resume: ") + QString::fromUtf8(e.what()));
  }
  if (!current(g)) co_return;
  if (!isLive(tag)) {
    // A failed resume goes back to paused, but not as quiet, so the next try follows the back-off.
    // The time and the kind are set before setPaused() emits its signal.
    pausedAt_[tag] = now();
    pausedQuiet_[tag] = false;
    setPaused(tag, true);
  }
}

void LiveSessionController::_onLevel(const AudioLevel& level) {
  if (!life_->mounted) return;
  const SpeakerTag tag = level.tag;
  transcript_->onLevel(tag, level.level);
  const qint64 t = now();
  // Any level counts as audio, silence included, but only one above 0.012 counts as voice. A level
  // of 0.005 therefore keeps capture from being restarted yet does not wake a quietly paused
  // channel.
  lastAudioAt_[tag] = t;
  if (level.level > 0.012) lastVoiceAt_[tag] = t;
  if (levels_[tag] != level.level) {
    levels_[tag] = level.level;
    emit levelsChanged();
  }
  if (level.level > 0.0001) {
    // A reference to the channel's own flag, so the first real signal of the microphone and of the
    // loopback each start one permission check.
    bool& seen = tag == SpeakerTag::SelfSpeaker ? micSignalSeen_ : loopbackSignalSeen_;
    if (!seen) {
      seen = true;
      detach(_checkPermissions(), "permission check");
    }
  }
}

QCoro::Task<> LiveSessionController::_ensureAudioAfterInterruption() {
  if (!_streaming()) co_return;
  const Guard g = guard();
  const QList<SpeakerTag> tags = enabledTags_;
  for (SpeakerTag tag : tags) {
    if (!current(g)) co_return;
    if (pausedTags_.contains(tag) || !enabledTags_.contains(tag)) continue;
    const std::optional<qint64> at = lastAudioAt_[tag];
    // A channel with no recorded level is treated as stale and restarted.
    if (at && now() - *at <= timings_.staleAudioMs) continue;
    logLine(QStringLiteral("[shot] audio stale after capture; restarting ") + speakerTagName(tag));
    co_await _restartCapture(tag);
    if (!current(g)) co_return;
    // Restarting capture does not reopen recognition, so that follows only if the stream is no
    // longer live.
    if (!isLive(tag)) co_await _restartAsr(tag);
  }
}

// --- the duration guard

void LiveSessionController::_startDurationGuard() {
  // An existing start time is kept, so calling this again during a meeting does not set the
  // measured duration back.
  if (!guardStartedAt_) guardStartedAt_ = now();
  if (!guardTimer_) guardTimer_ = clock_.start(Millis(timings_.guardTickMs), true, [this] { _guardTick(); });
}

void LiveSessionController::_stopDurationGuard() {
  guardTimer_.reset();
  guardStartedAt_.reset();
  guardWarned_ = false;
}

void LiveSessionController::_guardTick() {
  if (!guardStartedAt_ || guardWarned_ || !life_->mounted) return;
  // Whole minutes only: 359 min 59 s gives 359, which is still below a limit of 360.
  const qint64 minutes = (now() - *guardStartedAt_) / 60'000;
  if (minutes < timings_.guardReminderMinutes) return;
  // Stays set until _stopDurationGuard(), so the repeating timer reminds once and not at every
  // tick.
  guardWarned_ = true;
  showSnack(QStringLiteral("本次会议已转写 6 小时，仍在继续；请确认是否需要停止"), false);
  detach(TrayService::notify(QStringLiteral("会议时长提醒"),
                             QStringLiteral("本次会议已持续转写 6 小时，请确认是否需要停止。")),
         "tray notice");
}

}  // namespace parlivo
