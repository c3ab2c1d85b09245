// The session being recorded, which the live panel writes into: its id and title, its start
// (on the first start of recording, or the newest stored session restored at start-up), a new
// session, its name, and its segments.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "live/live_life.h"

class QQuickItem;

namespace parlivo {

class ChannelRuns;
class Clock;
class CoreClient;
class DialogNamePrompt;
class LiveAccess;
class NamePrompt;
class Preferences;
class SpeakerConfig;
class TranscriptController;
struct LiveServices;

class CurrentSession {
 public:
  // Without `prompt`, names are asked in dialogs once `setDialogContext` gives an item; until
  // then every prompt counts as cancelled.
  // A release lets the diarization of `channels` go.
  CurrentSession(LiveAccess& live, const LiveServices& services, ChannelRuns& channels, NamePrompt* prompt);
  ~CurrentSession();
  void setDialogContext(QQuickItem* item);

  const std::optional<qint64>& id() const { return id_; }
  const std::optional<QString>& title() const { return title_; }
  static QString defaultTitle(const QDateTime& localTime);

  // A recording starts: a session is begun unless one is current.
  QCoro::Task<> ensure();
  // The user asks for a new session (its name prompted; cancelling keeps the current one).
  QCoro::Task<> startNew();
  QCoro::Task<> rename();
  QCoro::Task<> newSegment();
  // A stop: the open segments end at the newest line.
  QCoro::Task<> closeSegments();
  // Start-up: the newest stored session becomes current, with its lines; with none, whether the
  // store opens at all is told to the store's health (its banner).
  QCoro::Task<> restore();
  // A stop: the store is told that the session ended, once its lines are stored (at most
  // kEndWaitMs later).
  QCoro::Task<> end();
  static constexpr int kEndWaitMs = 2000;
  // A stored session was renamed elsewhere (the history).
  void renamed(qint64 id, const QString& title);
  // A stored session is about to be deleted elsewhere (the history). When it is the current
  // one, the panel lets go of it the way a new session starts: a running recording stops as
  // "停止" stops it, the transcript and the title are cleared, and the next start begins a new
  // session. Complete once nothing more is written under it.
  QCoro::Task<> release(qint64 id);

 private:
  QCoro::Task<std::optional<QString>> promptName(QString title, QString initial);
  QCoro::Task<> checkStore();
  void setCurrent(qint64 id, const QString& title);

  LiveAccess& live_;
  ChannelRuns& channels_;
  std::shared_ptr<CoreClient> core_;
  Clock& clock_;
  Preferences& preferences_;
  TranscriptController& transcript_;
  SpeakerConfig& speakers_;
  std::shared_ptr<LiveLife> life_;
  NamePrompt* prompt_;
  std::unique_ptr<DialogNamePrompt> dialogPrompt_;  // when none was injected
  std::optional<qint64> id_;
  std::optional<QString> title_;
};

}  // namespace parlivo
