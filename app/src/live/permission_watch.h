// Which of the capture rights the live panel misses ("麦克风", "系统音频录制"), checked at
// start-up, every few seconds and when a channel first brings sound; a channel that brought
// sound has its right. A newly missing right raises a tray notice.
#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <memory>

#include "core_client/records.h"
#include "live/live_life.h"

namespace parlivo {

class Clock;
class ClockTimer;
class LiveAccess;
class TrayNotices;
struct LiveServices;
struct LiveTimings;

class PermissionWatch {
 public:
  PermissionWatch(LiveAccess& live, const LiveServices& services);
  ~PermissionWatch();

  const QStringList& missing() const { return missing_; }
  // The first check and the periodic ones, until `stop`.
  void start();
  void stop();
  QCoro::Task<> check();
  // A level of the channel: the first sound counts as its right.
  void noteLevel(SpeakerTag tag, double level);

 private:
  LiveAccess& live_;
  Clock& clock_;
  const LiveTimings& timings_;
  TrayNotices& notices_;
  std::shared_ptr<LiveLife> life_;
  std::unique_ptr<ClockTimer> timer_;
  QStringList missing_;
  bool micSignalSeen_ = false;
  bool loopbackSignalSeen_ = false;
};

}  // namespace parlivo
