// The recognition usage of the current session: per channel the running task's report (the
// service's reports within a task are cumulative, so each field keeps its highest value) and
// the sum of the finished tasks. The record is written to the preferences under "usage." and
// the session id, 2 s after the last change.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "async/clock.h"
#include "core_client/records.h"

namespace parlivo {

class Preferences;

struct Usage {
  qint64 input = 0;    // input tokens
  qint64 output = 0;   // output tokens
  qint64 seconds = 0;  // recognised audio
};

class UsageRecord {
 public:
  static constexpr Millis kSaveDelay{2000};

  // `currentSession` gives the transcript's session id at the moment it is asked.
  UsageRecord(Clock& clock, Preferences& prefs, std::function<std::optional<qint64>()> currentSession);
  ~UsageRecord();

  // A report of the channel's running task; false when it changed nothing.
  bool add(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output);
  // The channel's task ended or a new one starts; false when nothing was running.
  bool commit(SpeakerTag tag);
  // The transcript moves to another session. A save still pending writes now, for the session
  // its usage belongs to; then everything starts from zero.
  void clear();

  Usage total() const;  // committed plus running, both channels
  bool suspect() const { return suspect_; }
  bool savePending() const { return savePending_; }

  // More recognised seconds than `ch` channels can produce in `w` wall-clock seconds.
  static bool isSuspect(qint64 s, qint64 w, int ch);

 private:
  void scheduleSave();
  void save();
  void bindSession(qint64 id);

  Clock& clock_;
  Preferences& prefs_;
  std::function<std::optional<qint64>()> currentSession_;

  std::array<std::optional<Usage>, 2> running_;
  std::array<Usage, 2> committed_;
  std::optional<qint64> startedAt_;  // epoch ms of the first report since the last clear
  bool suspect_ = false;

  // The session the usage belongs to, and that session's record from before (a restored
  // session that continues adds to it).
  std::optional<qint64> session_;
  Usage base_;
  qint64 baseWallSeconds_ = 0;
  int baseChannels_ = 0;

  std::unique_ptr<ClockTimer> saveTimer_;
  bool savePending_ = false;
};

}  // namespace parlivo
