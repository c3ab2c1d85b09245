// The start and stop of a recording.
#include <QDebug>
#include <exception>
#include <utility>
#include <vector>

#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "parlivo/log.h"
#include "core_client/core_client.h"
#include "live/live_session_controller.h"

namespace parlivo {

QCoro::Task<> LiveSessionController::startOrStop() {
  if (!life_->mounted) co_return;
  if (streaming()) {
    stop();
    co_return;
  }
  co_await startRun();
}

QCoro::Task<> LiveSessionController::startRun() {
  ++life_->run;
  const LiveGuard g = guard();
  watchdog().resetBackoff();
  channels().beginRun();
  setPhase(Phase::Capturing);
  try {
    // The session is begun when the first channel is about to stream (ChannelRuns).
    co_await channels().startAll();
  } catch (const std::exception& e) {
    // A start that fails half-way leaves nothing running.
    if (!g.current()) co_return;
    logLine(QStringLiteral("[asr] start failed: ") + loggedText(e.what()));
    stop();
    showSnack(QStringLiteral("没有开始成功，请稍后重试"), false);
  }
}

void LiveSessionController::setEnabled(SpeakerTag tag, bool on) {
  if (enabledTags_.contains(tag) == on) return;
  if (on)
    enabledTags_.append(tag);
  else
    enabledTags_.removeAll(tag);
  emit channelsChanged();
}

void LiveSessionController::stop() { detach(stopAndSettle(), "stop"); }

QCoro::Task<> LiveSessionController::stopAndSettle() {
  const std::shared_ptr<LiveLife> life = life_;
  // Every step under way belongs to the run that ends here.
  ++life_->run;
  watchdog().clearIdleState();
  transcript_->clearClockOffsets();
  setPhase(Phase::Idle);
  channels().cancelAll();
  // The notices of the stopped streams (a lost connection, a refused task) are over with them.
  transcript_->clearStatus();
  // Started at once, side by side; awaited below (after the screen's state is already idle).
  std::vector<std::pair<const char*, QCoro::Task<>>> steps;
  steps.emplace_back("close segments", session().closeSegments());
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    if (channels().isDiarizing(t)) steps.emplace_back("stop diarization", core_->stopDiarization(t));
  }
  steps.emplace_back("stop recognition", core_->stopAllStreaming());
  steps.emplace_back("stop capture", audio_->stop());
  transcript_->clearPartial(SpeakerTag::SelfSpeaker);
  transcript_->clearPartial(SpeakerTag::Others);
  emit streamingChanged();
  for (auto& [what, step] : steps) {
    try {
      co_await std::move(step);
    } catch (const std::exception& e) {
      qWarning().noquote() << what << "failed:" << e.what();
    }
  }
  if (life->mounted) co_await session().end();
}

QCoro::Task<> LiveSessionController::stopForQuit() {
  const std::shared_ptr<LiveLife> life = life_;
  if (streaming()) co_await stopAndSettle();
  // The lines already taken reach the store before the program ends.
  while (life->mounted && transcript_->storesInFlight() > 0) co_await clock_.sleep(Millis(20));
}

}  // namespace parlivo
