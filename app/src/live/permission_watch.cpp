/*
 * Combines the reported capture rights with the sound each channel has delivered and publishes the
 * list of missing ones. The timer and the first sound of a channel lead to the same check, which
 * reads the sound flags only after its wait, so sound arriving meanwhile still counts.
 */
#include "live/permission_watch.h"

#include "async/clock.h"
#include "async/detach.h"
#include "host_clients/permissions.h"
#include "live/live_access.h"
#include "live/live_services.h"
#include "live/tray_notices.h"

namespace parlivo {

PermissionWatch::PermissionWatch(LiveAccess& live, const LiveServices& services)
    : live_(live),
      clock_(services.clock),
      timings_(services.timings),
      notices_(services.notices),
      life_(services.life) {}

// Defined here because the header only declares ClockTimer, and unique_ptr needs the full type to
// delete it.
PermissionWatch::~PermissionWatch() = default;

void PermissionWatch::start() {
  detach(check(), "permission check");
  timer_ = clock_.start(Millis(timings_.permissionPollMs), true, [this] { detach(check(), "permission check"); });
}

void PermissionWatch::stop() { timer_.reset(); }

void PermissionWatch::noteLevel(SpeakerTag tag, double level) {
  if (level <= 0.0001) return;
  // The reference picks the channel's own flag, which stays set, so each channel causes at most
  // one extra check.
  bool& seen = tag == SpeakerTag::SelfSpeaker ? micSignalSeen_ : loopbackSignalSeen_;
  if (seen) return;
  seen = true;
  detach(check(), "permission check");
}

QCoro::Task<> PermissionWatch::check() {
  const std::shared_ptr<LiveLife> life = life_;
  const PermissionStatus status = co_await Permissions::check();
  if (!life->mounted) co_return;
  QStringList missing;
  if (!status.mic && !micSignalSeen_) missing << QStringLiteral("麦克风");
  if (!status.screen && !loopbackSignalSeen_) missing << QStringLiteral("系统音频录制");
  // Taken before missing_ is replaced, since a notice goes out only when the list turns from empty
  // to non-empty. If the microphone is already missing, losing the second right updates the list
  // without another notice.
  const bool wasEmpty = missing_.isEmpty();
  if (missing != missing_) {
    missing_ = missing;
    live_.changed(LiveAccess::Change::Permissions);
  }
  if (!missing.isEmpty() && wasEmpty)
    notices_.notify(
        QStringLiteral("perm"), QStringLiteral("需要授权"),
        QStringLiteral("缺少：") + missing.join(QStringLiteral("、")) + QStringLiteral("。打开 Parlivo 按提示授权。"),
        600'000);
}

}  // namespace parlivo
