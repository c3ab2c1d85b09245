// The controller's construction, what the screen reads, the phase with its effects, what its
// parts tell it, and the phase that the transcript's status lines imply.
#include "live/live_session_controller.h"

#include <iterator>

#include "asr/asr_provider_table.h"
#include "async/clock.h"
#include "async/detach.h"
#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "hotwords/hotword_store.h"
#include "live/status_texts.h"
#include "parlivo/platform.h"

namespace parlivo {

// deps.platform must not be null, while a null clock selects the system clock. The four services
// made here are children of this object, and QObject deletes children only after the members are
// destroyed, so the references that parts_ holds to them stay valid for its whole life.
LiveSessionController::LiveSessionController(LiveSessionDeps deps, QObject* parent)
    : QObject(parent),
      core_(std::move(deps.core)),
      platform_(*deps.platform),
      clock_(deps.clock ? *deps.clock : systemClock()),
      notices_(clock_),
      timings_(deps.timings),
      life_(std::make_shared<LiveLife>()) {
  deps.fillDefaults(clock_);
  audio_ = new AudioService(core_, this);
  transcript_ = new TranscriptController(*core_, clock_, platform_.preferences(), makeAsrEventReaders(), this);
  speakers_ = new SpeakerConfig(this);
  hotwords_ = new HotwordStore(platform_.preferences(), this);
  // Holds references to timings_ and notices_, which are declared ahead of parts_ and therefore
  // outlive it.
  LiveServices services{core_,
                        platform_,
                        clock_,
                        timings_,
                        notices_,
                        *transcript_,
                        *audio_,
                        *speakers_,
                        *hotwords_,
                        life_,
                        std::move(deps.loadConfig)};
  // LiveAccess is a private base, so the conversion has to happen inside this class. deps goes
  // along by reference because LiveParts moves the remaining loaders out of it.
  parts_ = std::make_unique<LiveParts>(static_cast<LiveAccess&>(*this), std::move(services), deps);
}

// Ends the life first: a step that resumes later sees mounted false through its own copy and
// returns without touching the controller.
LiveSessionController::~LiveSessionController() {
  life_->mounted = false;
  levelSub_ = {};
  QObject::disconnect(transcriptSub_);
  QObject::disconnect(levelSub_);
  parts_->channels.dropAll();
}

// Shares phaseChanged with the phase itself, so a change here also makes bindings to phase read
// again.
void LiveSessionController::setPhaseBeforePassthrough(Phase phase) {
  if (phaseBeforePassthrough_ == phase) return;
  phaseBeforePassthrough_ = phase;
  emit phaseChanged();
}

// Defined here because the conversion to QObject* needs the complete type, which the header only
// forward-declares.
QObject* LiveSessionController::hotwordsObject() const { return hotwords_; }
QObject* LiveSessionController::audioObject() const { return audio_; }

// Only Transcribing is ever replaced. With two open streams and one connected it stays
// Transcribing; with neither connected it becomes NetError. With no stream open, as when silence
// paused the channels, it stays Transcribing too.
Phase LiveSessionController::shownPhase() const {
  if (phase_ == Phase::Transcribing && channels().anyStreamLive() && !channels().anyConnected()) return Phase::NetError;
  return phase_;
}

bool LiveSessionController::streaming() const {
  return anyStreamLive() || phase_ == Phase::Capturing || phase_ == Phase::Transcribing;
}

QStringList LiveSessionController::enabledChannels() const {
  QStringList names;
  for (SpeakerTag t : enabledTags_) names << speakerTagName(t);
  return names;
}

QStringList LiveSessionController::pausedChannels() const {
  QStringList names;
  for (SpeakerTag t : pausedTags()) names << speakerTagName(t);
  return names;
}

QString LiveSessionController::serviceErrorTextOrEmpty() const {
  return serviceErrorText(transcript_->status()).value_or(QString());
}

// --- the phase

void LiveSessionController::setPhase(Phase next) {
  if (!life_->mounted) return;
  // Setting the same phase again does nothing, except for Passthrough, which runs through all the
  // effects once more.
  if (next == phase_ && next != Phase::Passthrough) return;
  const Phase old = phase_;
  // Stored before the signals, because their slots and the hooks below read the phase back.
  phase_ = next;
  emit phaseChanged();
  emit streamingChanged();  // `streaming` and `anyStreamLive` share the signal

  // The guard starts with Transcribing and is stopped here only by Idle, so passing through an
  // error phase leaves it running.
  if (next == Phase::Transcribing) watchdog().startDurationGuard();
  if (next == Phase::Idle) watchdog().stopDurationGuard();
  callHook(hooks_.syncBridge);
  if (next == Phase::Transcribing && old != Phase::Transcribing) callHook(hooks_.maybeAutoAnnounce);
  notices_.phaseChanged(old, next, transcript_->status());
}

// Leaves out the guard, the hooks and the notices, so switching click-through on and off does not
// disturb a running recording.
void LiveSessionController::setPhaseDirect(Phase next) {
  if (!life_->mounted || next == phase_) return;
  phase_ = next;
  emit phaseChanged();
  emit streamingChanged();  // `streaming` and `anyStreamLive` share the signal
}

void LiveSessionController::showSnack(const QString& message, bool ok) {
  if (!life_->mounted) return;
  emit toast(message, ok);
}

// --- what the parts tell

void LiveSessionController::changed(Change what) {
  // In the order of LiveAccess::Change. (Not a table of member pointers: GCC's bounds check
  // misreads an index into one.)
  using C = LiveSessionController;
  // The enum value is the index: Session is 2, so kEmit[2] emits sessionChanged.
  static constexpr void (*kEmit[])(C&) = {[](C& c) { emit c.streamingChanged(); },
                                          [](C& c) { emit c.pausedChanged(); },
                                          [](C& c) { emit c.sessionChanged(); },
                                          [](C& c) { emit c.permissionsChanged(); },
                                          [](C& c) { emit c.directionLabelChanged(); },
                                          [](C& c) { emit c.tintChanged(); },
                                          [](C& c) { emit c.pauseIdleChanged(); },
                                          [](C& c) { emit c.showOnboardingChanged(); },
                                          [](C& c) { emit c.clickThroughHotkeyReadyChanged(); }};
  // Catches an entry missing from the table when a value is added before the last one. It cannot
  // notice two entries in the wrong order, nor a value added after ClickThroughHotkey, which has
  // to be named here instead.
  static_assert(std::size(kEmit) == size_t(Change::ClickThroughHotkey) + 1);
  kEmit[size_t(what)](*this);
}

// --- the transcript's changes

void LiveSessionController::onTranscriptChanged() {
  if (!life_->mounted) return;
  callHook(hooks_.pushCaptions);
  watchdog().noteTranscript();
  parts_->translations.schedule();

  const std::optional<QString>& status = transcript_->status();
  // The transcript changes far more often than its status, so the signal is sent only when the
  // status differs from the last one seen.
  if (status != lastStatus_) {
    lastStatus_ = status;
    emit statusChanged();
  }
  const std::optional<Phase> next =
      phaseForStatus(status.value_or(QString()), phase_, anyStreamLive(), channels().anyConnected());
  // No value means that the status implies no change, and the phase stays as it is.
  if (next) setPhase(*next);
}

// --- what the screen calls

void LiveSessionController::primary() { detach(startOrStop(), "live session start/stop"); }

// Takes the channel's name as QML passes it; any other name is ignored.
void LiveSessionController::toggleChannel(const QString& tagName) {
  if (tagName == QStringLiteral("selfSpeaker"))
    channels().toggle(SpeakerTag::SelfSpeaker);
  else if (tagName == QStringLiteral("others"))
    channels().toggle(SpeakerTag::Others);
}

void LiveSessionController::newSession() { detach(session().startNew(), "new session"); }
void LiveSessionController::renameSession() { detach(session().rename(), "rename session"); }
void LiveSessionController::newSegment() { detach(session().newSegment(), "new segment"); }
void LiveSessionController::applyConfigNow() { detach(channels().reopenAll(), "configuration change"); }
void LiveSessionController::checkPermissions() { detach(parts_->permissions.check(), "permission check"); }

void LiveSessionController::settingsSaved() {
  // The lambda captures nothing on purpose: captures would die with the closure at the end of
  // settingsSaved, while parameters are copied into the coroutine's frame and last across the
  // waits. parts is a plain pointer, so it is used after the first wait only once mounted has been
  // checked.
  auto run = [](LiveParts* parts, std::shared_ptr<LiveLife> life) -> QCoro::Task<> {
    co_await parts->prefs.loadDirection();
    if (!life->mounted) co_return;
    co_await parts->channels.reopenAll();
  };
  detach(run(parts_.get(), life_), "settings saved");
}

}  // namespace parlivo
