// The panel's start-up, its preferences, the levels, the permission check, the automatic test
// run and the disposal.
#include <QMetaObject>

#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "common/log.h"
#include "host_clients/permissions.h"
#include "hotwords/hotword_store.h"
#include "live/channel_runs.h"
#include "live/current_session.h"
#include "live/recognition_watchdog.h"
#include "live/stream_opener.h"
#include "live/translation_batcher.h"
#include "live/live_session_controller.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

const QString kPauseIdleKey = QStringLiteral("ov-pause-idle");
const QString kOnboardedKey = QStringLiteral("ov-onboarded");

}  // namespace

void LiveSessionController::startUp() {
  if (startedUp_ || !life_->mounted) return;
  startedUp_ = true;

  // Whatever a previous run left in the core.
  detach(audio_->stop(), "stop capture");
  detach(core_->stopAllStreaming(), "stop recognition");
  detach(core_->stopDiarization(SpeakerTag::SelfSpeaker), "stop diarization");
  detach(core_->stopDiarization(SpeakerTag::Others), "stop diarization");

  transcriptSub_ = connect(transcript_, &TranscriptController::changed, this, [this] { onTranscriptChanged(); });
  levelSub_ = connect(audio_, &AudioService::levels, this, [this](const AudioLevel& level) { onLevel(level); });
  callHook(hooks_.startBridge);
  detach(hotwords_->load(), "hot words");
  restorePrefs();
  detach(session_->restore(), "session restore");
  detach(loadDirection(), "direction label");
  detach(refreshPermissions(), "permission check");
  permissionTimer_ = clock_.start(Millis(timings_.permissionPollMs), true,
                                  [this] { detach(refreshPermissions(), "permission check"); });

  const Preferences& prefs = platform_.preferences();
  setPauseIdleValue(prefs.boolValue(kPauseIdleKey).value_or(true));
  setShowOnboarding(!prefs.boolValue(kOnboardedKey).value_or(false));

  watchdog_->startTimer();
  callHook(hooks_.registerHotkey);
  // After the first frame.
  const std::shared_ptr<LiveLife> life = life_;
  QMetaObject::invokeMethod(
      this,
      [this, life] {
        if (life->mounted) callHook(hooks_.applyClickThrough);
      },
      Qt::QueuedConnection);
  detach(maybeAutoTest(), "automatic test run");
}

void LiveSessionController::dispose() {
  if (!life_->mounted) return;
  life_->mounted = false;
  permissionTimer_.reset();
  watchdog_->stopTimers();
  QObject::disconnect(levelSub_);
  channels_->cancelAll();
  channels_->cancelDiarization();
  QObject::disconnect(transcriptSub_);
  callHook(hooks_.clearBridge);
  audio_->dispose();
  platform_.hotKeys().unregisterAll();
  translations_->stop();
}

// --- preferences

void LiveSessionController::restorePrefs() {
  const Preferences& prefs = platform_.preferences();
  opener_->restorePhraseId();
  const QJsonValue theme = prefs.value(kGlassTintKey);
  if (!theme.isUndefined() && life_->mounted) {
    const GlassTint tint = glassTintFromText(theme.isString() ? theme.toString() : QString());
    if (tint != tint_) {
      tint_ = tint;
      emit tintChanged();
    }
  }
}

void LiveSessionController::setTint(GlassTint tint) {
  if (tint != tint_) {
    tint_ = tint;
    emit tintChanged();
  }
  platform_.preferences().setValue(kGlassTintKey, glassTintText(tint));
}

void LiveSessionController::setPauseIdleValue(bool on) {
  if (pauseIdle_ == on) return;
  pauseIdle_ = on;
  emit pauseIdleChanged();
}

void LiveSessionController::setPauseIdle(bool on) {
  setPauseIdleValue(on);
  platform_.preferences().setValue(kPauseIdleKey, on);
}

void LiveSessionController::setShowOnboarding(bool show) {
  if (showOnboarding_ == show) return;
  showOnboarding_ = show;
  emit showOnboardingChanged();
}

void LiveSessionController::finishOnboarding() {
  setShowOnboarding(false);
  platform_.preferences().setValue(kOnboardedKey, true);
}

void LiveSessionController::setClickThroughHotkeyReady(bool ready) {
  if (clickThroughHotkeyReady_ == ready) return;
  clickThroughHotkeyReady_ = ready;
  emit clickThroughHotkeyReadyChanged();
}

QCoro::Task<> LiveSessionController::loadDirection() {
  AsrConfig config;
  try {
    config = loadConfig_();
  } catch (const std::exception&) {
    co_return;  // the label stays as it is
  }
  if (!life_->mounted || !config.tingwu || config.tingwu->translationTargets.isEmpty()) co_return;
  setDirectionLabel(config.tingwu->sourceLanguage + QStringLiteral(" → ") + config.tingwu->translationTargets.first());
}

void LiveSessionController::setDirectionLabel(const QString& label) {
  directionLabel_ = label;
  emit directionLabelChanged();
}

// --- levels

void LiveSessionController::onLevel(const AudioLevel& level) {
  if (!life_->mounted) return;
  const SpeakerTag tag = level.tag;
  transcript_->onLevel(tag, level.level);
  watchdog_->noteLevel(tag, level.level);
  if (levels_[tag] != level.level) {
    levels_[tag] = level.level;
    emit levelsChanged();
  }
  if (level.level > 0.0001) {
    bool& seen = tag == SpeakerTag::SelfSpeaker ? micSignalSeen_ : loopbackSignalSeen_;
    if (!seen) {
      seen = true;
      detach(refreshPermissions(), "permission check");
    }
  }
}

// --- permissions

QCoro::Task<> LiveSessionController::refreshPermissions() {
  const std::shared_ptr<LiveLife> life = life_;
  const PermissionStatus status = co_await Permissions::check();
  if (!life->mounted) co_return;
  QStringList missing;
  if (!status.mic && !micSignalSeen_) missing << QStringLiteral("麦克风");
  if (!status.screen && !loopbackSignalSeen_) missing << QStringLiteral("系统音频录制");
  const bool wasEmpty = missingPermissions_.isEmpty();
  if (missing != missingPermissions_) {
    missingPermissions_ = missing;
    emit permissionsChanged();
  }
  if (!missing.isEmpty() && wasEmpty)
    notify(
        QStringLiteral("perm"), QStringLiteral("需要授权"),
        QStringLiteral("缺少：") + missing.join(QStringLiteral("、")) + QStringLiteral("。打开 Parlivo 按提示授权。"),
        600'000);
}

// --- the automatic test run

QCoro::Task<> LiveSessionController::maybeAutoTest() {
  const QString value = qEnvironmentVariable("ORVELLE_AUTO_TEST").trimmed();
  if (value.isEmpty()) co_return;
  bool ok = false;
  qint64 seconds = value.toLongLong(&ok);
  if (!ok || seconds < 0) seconds = timings_.autoTestDefaultSeconds;
  const std::shared_ptr<LiveLife> life = life_;
  co_await clock_.sleep(Millis(timings_.autoTestDelayMs));
  if (!life->mounted) co_return;
  logLine(QStringLiteral("[auto] start (run ") + QString::number(seconds) + QStringLiteral("s)"));
  if (!streaming()) co_await startOrStop();
  if (!life->mounted) co_return;
  co_await clock_.sleep(Millis(seconds * timings_.autoTestSecondMs));
  if (!life->mounted) co_return;
  logLine(QStringLiteral("[auto] stop"));
  if (streaming()) co_await startOrStop();
}

}  // namespace parlivo
