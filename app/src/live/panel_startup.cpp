// The panel's start-up, the levels and the disposal.
#include <QMetaObject>

#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "parlivo/log.h"
#include "hotwords/hotword_store.h"
#include "live/auto_test_run.h"
#include "live/live_session_controller.h"
#include "parlivo/platform.h"

namespace parlivo {
void LiveSessionController::startUp() {
  // A second call, or one after dispose, does nothing, so the signals are not connected twice and
  // the timers do not start again.
  if (startedUp_ || !life_->mounted) return;
  startedUp_ = true;

  // Whatever a previous run left in the core.
  detach(audio_->stop(), "stop capture");
  // Start-up does not wait for these stops, so they may still be running while it connects and
  // restores.
  detach(core_->stopAllStreaming(), "stop recognition");
  detach(core_->stopDiarization(SpeakerTag::SelfSpeaker), "stop diarization");
  detach(core_->stopDiarization(SpeakerTag::Others), "stop diarization");

  // Connected before the session restore below, so transcript changes during the restore reach
  // onTranscriptChanged.
  transcriptSub_ = connect(transcript_, &TranscriptController::changed, this, [this] { onTranscriptChanged(); });
  levelSub_ = connect(audio_, &AudioService::levels, this, [this](const AudioLevel& level) { onLevel(level); });
  callHook(hooks_.startBridge);
  detach(hotwords_->load(), "hot words");
  opener().restore();
  parts_->prefs.restoreTint();
  detach(session().restore(), "session restore");
  detach(parts_->prefs.loadDirection(), "direction label");
  parts_->permissions.start();
  parts_->prefs.restoreFlags();

  watchdog().startTimer();
  callHook(hooks_.registerHotkey);
  // After the first frame.
  const std::shared_ptr<LiveLife> life = life_;
  // Queued, so the lambda runs on a later turn of the event loop, when dispose may already have
  // run; the captured life tells it.
  QMetaObject::invokeMethod(
      this,
      [this, life] {
        if (life->mounted) callHook(hooks_.applyClickThrough);
      },
      Qt::QueuedConnection);
  detach(runAutoTest(*this, life_), "automatic test run");
}

void LiveSessionController::dispose() {
  if (!life_->mounted) return;
  // Lowered before the teardown, so a callback or resumed coroutine that the steps below set off
  // sees the panel as gone; onLevel, for one, returns at once.
  life_->mounted = false;
  parts_->permissions.stop();
  watchdog().stopTimers();
  QObject::disconnect(levelSub_);
  channels().cancelAll();
  channels().cancelDiarization();
  QObject::disconnect(transcriptSub_);
  callHook(hooks_.clearBridge);
  audio_->dispose();
  platform_.hotKeys().unregisterAll();
  parts_->translations.stop();
}

// --- levels

void LiveSessionController::onLevel(const AudioLevel& level) {
  if (!life_->mounted) return;
  const SpeakerTag tag = level.tag;
  transcript_->onLevel(tag, level.level);
  watchdog().noteLevel(tag, level.level);
  // A repeated level emits no signal but still goes to the watchdog, which takes its arrival as
  // proof that audio is flowing.
  if (levels_[tag] != level.level) {
    levels_[tag] = level.level;
    emit levelsChanged();
  }
  parts_->permissions.noteLevel(tag, level.level);
}

}  // namespace parlivo
