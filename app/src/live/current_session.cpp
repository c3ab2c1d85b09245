/*
 * Tracks which stored session the panel writes into, and passes each change of it to the
 * transcript and the controller. The operations are coroutines: they wait on the core, a name
 * prompt or the clock, then check the shared life before going on with members, because the panel
 * may be gone by then. A session becomes current through setCurrent, from ensure, startNew or
 * restore, and release clears it again. Several steps also test id_ again after a wait, since
 * another operation can replace or clear it meanwhile.
 */
#include "live/current_session.h"

#include <QQmlEngine>

#include "async/clock.h"
#include "parlivo/log.h"
#include "core_client/core_client.h"
#include "live/channel_runs.h"
#include "live/live_access.h"
#include "live/live_services.h"
#include "live/name_prompt.h"
#include "parlivo/platform.h"
#include "speakers/speaker_config.h"
#include "speakers/speaker_groups.h"
#include "transcript/transcript_controller.h"

namespace parlivo {
namespace {

// End time in milliseconds of the last entry in the list, or 0 for an empty transcript. Segments
// are cut at this position.
qint64 newestEnd(const TranscriptController& transcript) {
  const auto& entries = transcript.entries();
  return entries.empty() ? 0 : entries.back()->endMs;
}

}  // namespace

CurrentSession::CurrentSession(LiveAccess& live, const LiveServices& services, ChannelRuns& channels,
                               NamePrompt* prompt)
    : live_(live),
      channels_(channels),
      core_(services.core),
      clock_(services.clock),
      preferences_(services.platform.preferences()),
      transcript_(services.transcript),
      speakers_(services.speakers),
      life_(services.life),
      prompt_(prompt) {}

CurrentSession::~CurrentSession() = default;

void CurrentSession::setDialogContext(QQuickItem* item) {
  if (prompt_ && prompt_ != dialogPrompt_.get()) return;  // the injected prompt stays
  if (!item) return;
  // The first item creates the dialog prompt; later ones only give it a new context, so prompt_
  // keeps pointing at the same object.
  if (!dialogPrompt_)
    dialogPrompt_ = std::make_unique<DialogNamePrompt>(qmlEngine(item), item);
  else
    dialogPrompt_->setContext(item);
  prompt_ = dialogPrompt_.get();
}

// Month, day, hour and minute: 5 March, 14:07 gives "会议 03-05 14:07". Two sessions begun in the
// same minute get the same default, so a title does not identify a session.
QString CurrentSession::defaultTitle(const QDateTime& localTime) {
  return QStringLiteral("会议 ") + localTime.toString(QStringLiteral("MM-dd HH:mm"));
}

// Signals last, so that listeners read the new id and title together.
void CurrentSession::setCurrent(qint64 id, const QString& title) {
  id_ = id;
  transcript_.setSessionId(id);
  transcript_.storeHealth()->sessionOpened(id);
  title_ = title;
  live_.changed(LiveAccess::Change::Session);
}

QCoro::Task<> CurrentSession::ensure() {
  // Session 0 is the store's answer while it cannot be opened: the next start asks again.
  if (live_.enabledTags().isEmpty() || (id_ && *id_ != 0)) co_return;
  // The copy lives in the coroutine's frame, so mounted can still be read after a wait that
  // outlasted this object.
  const std::shared_ptr<LiveLife> life = life_;
  const QString title = defaultTitle(clock_.now().toLocalTime());
  const qint64 id = co_await core_->beginSession(title);
  if (!life->mounted) co_return;
  setCurrent(id, title);
  co_await SpeakerGroups::autoMatch(core_, &preferences_, title);
  if (!life->mounted) co_return;
  live_.syncBridge();
}

// Keeps two answers apart: nullopt means cancelled or nothing to ask with, an empty string means
// that a blank name was accepted (trimming turns mere spaces into one). For a blank name startNew
// and newSegment use their fallback, while rename does nothing.
QCoro::Task<std::optional<QString>> CurrentSession::promptName(QString title, QString initial) {
  if (!prompt_) co_return std::nullopt;
  std::optional<QString> answer = co_await prompt_->promptName(title, initial);
  if (answer) *answer = answer->trimmed();
  co_return answer;
}

QCoro::Task<> CurrentSession::startNew() {
  const std::shared_ptr<LiveLife> life = life_;
  // Taken before the prompt, so a blank answer gets the very title that was offered, even if the
  // minute changed while the dialog was open.
  const QString fallback = defaultTitle(clock_.now().toLocalTime());
  std::optional<QString> answer = co_await promptName(QStringLiteral("新建会议记录"), fallback);
  if (!answer || !life->mounted) co_return;
  const QString title = answer->isEmpty() ? fallback : *answer;
  const qint64 id = co_await core_->beginSession(title);
  if (!life->mounted) co_return;
  // Up to here the current session is untouched, so a cancelled prompt or a throwing core keeps
  // it. setCurrent comes last, so the screen is signalled once the old lines are gone.
  transcript_.setSessionId(id);
  transcript_.reset();
  live_.sessionCleared();
  speakers_.beginSession();
  setCurrent(id, title);
}

QCoro::Task<> CurrentSession::rename() {
  if (!id_) {
    co_await startNew();
    co_return;
  }
  const std::shared_ptr<LiveLife> life = life_;
  std::optional<QString> answer = co_await promptName(QStringLiteral("重命名会议记录"), title_.value_or(QString()));
  // release may have cleared id_ while the dialog was open; without this test the next step would
  // dereference an empty optional.
  if (!answer || answer->isEmpty() || !life->mounted || !id_) co_return;
  const QString title = *answer;
  co_await core_->renameSession(*id_, title);
  if (!life->mounted) co_return;
  // Changed only after the store took the name: if the rename throws, the old title stays.
  title_ = title;
  live_.changed(LiveAccess::Change::Session);
  co_await SpeakerGroups::autoMatch(core_, &preferences_, title);
}

void CurrentSession::renamed(qint64 id, const QString& title) {
  // An empty id_ equals no id, so nothing happens without a session. A title that is already shown
  // causes no second signal.
  if (id_ != id || title_ == title) return;
  title_ = title;
  live_.changed(LiveAccess::Change::Session);
}

// The wait for stores in flight has no time limit, unlike the one in end: the session is deleted
// afterwards, so a late write must land first.
QCoro::Task<> CurrentSession::release(qint64 id) {
  if (id_ != id) co_return;
  const std::shared_ptr<LiveLife> life = life_;
  TranscriptController* transcript = &transcript_;
  // The stop's first steps run at once (its segments closed under the id); from then on no
  // line, translation, speaker label or screenshot is stored under it.
  std::optional<QCoro::Task<>> stopping;
  // A QCoro task starts running when it is created. Holding it instead of awaiting it here lets
  // the id be withdrawn before the stop has finished.
  if (live_.streaming()) stopping.emplace(live_.stopAndSettle());
  transcript->setSessionId(std::nullopt);
  // The end-of-session pass of the diarizer labels lines that go.
  channels_.cancelDiarization();
  if (stopping) co_await std::move(*stopping);
  // Writes already on their way reach the store before it deletes the session.
  while (life->mounted && transcript->storesInFlight() > 0) co_await clock_.sleep(Millis(20));
  // If another session became current during the waits, its id, title and lines must survive.
  if (!life->mounted || id_ != id) co_return;
  id_.reset();
  title_.reset();
  transcript->reset();
  live_.sessionCleared();
  speakers_.beginSession();
  live_.changed(LiveAccess::Change::Session);
  live_.syncBridge();
}

QCoro::Task<> CurrentSession::newSegment() {
  if (!id_) {
    live_.showSnack(QStringLiteral("请先开始记录，再新建分段"), false);
    co_return;
  }
  const std::shared_ptr<LiveLife> life = life_;
  const QList<SegmentInfo> segments = co_await core_->listSegments(*id_);
  if (!life->mounted) co_return;
  // With two stored segments the offered name is "分段 3".
  const QString fallback = QStringLiteral("分段 ") + QString::number(segments.size() + 1);
  std::optional<QString> answer = co_await promptName(QStringLiteral("新建分段"), fallback);
  if (!answer || !life->mounted || !id_) co_return;
  const QString title = answer->isEmpty() ? fallback : *answer;
  // The marker is added only after this returns, so a throwing core leaves none in the transcript.
  co_await core_->createSegment(*id_, title, newestEnd(transcript_));
  if (!life->mounted) co_return;
  transcript_.addSegmentMarker(title);
  live_.showSnack(QStringLiteral("已新建分段：") + title, true);
}

QCoro::Task<> CurrentSession::closeSegments() {
  if (!id_) co_return;
  try {
    co_await core_->closeSegments(*id_, newestEnd(transcript_));
  } catch (const std::exception&) {
    // Segments stay open; the next stop closes them.
  }
}

// The id is copied because id_ may change during the waits. The limit counts sleeps of 20 ms, so
// 2000 allows 100 of them; after that the session is ended even with stores still in flight.
QCoro::Task<> CurrentSession::end() {
  if (!id_ || *id_ == 0) co_return;
  const qint64 id = *id_;
  const std::shared_ptr<LiveLife> life = life_;
  // After the lines taken so far are stored: the store then writes everything into its file.
  for (int waitedMs = 0; life->mounted && transcript_.storesInFlight() > 0 && waitedMs < kEndWaitMs;
       waitedMs += 20)
    co_await clock_.sleep(Millis(20));
  if (!life->mounted) co_return;
  try {
    co_await core_->endSession(id);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[session] ending the session failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> CurrentSession::restore() {
  const std::shared_ptr<LiveLife> life = life_;
  try {
    const QList<SessionInfo> sessions = co_await core_->listSessions(1);
    if (sessions.isEmpty() && life->mounted) co_await checkStore();
    if (sessions.isEmpty() || !life->mounted || id_) co_return;
    const SessionInfo session = sessions.first();
    const QList<HistoryRow> rows = co_await core_->sessionTranscripts(session.id);
    // A session made current meanwhile (a start) keeps its place.
    if (!life->mounted || id_) co_return;
    // The lines are loaded before the session is made current, so whoever reacts to the session
    // change finds the transcript filled.
    transcript_.loadHistory(rows, session.startedAt);
    setCurrent(session.id, session.title);
    co_await SpeakerGroups::autoMatch(core_, &preferences_, session.title);
    if (!life->mounted) co_return;
    live_.syncBridge();
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[session] restore failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> CurrentSession::checkStore() {
  // No session listed: an empty history, or a store that cannot be opened (which lists none).
  const std::shared_ptr<LiveLife> life = life_;
  // Stays true when the query throws: an unknown state is logged and reported as available, not as
  // a store that cannot be opened.
  bool available = true;
  try {
    available = co_await core_->storeAvailable();
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[session] the store's state is unknown: ") + QString::fromUtf8(e.what()));
  }
  if (life->mounted) transcript_.storeHealth()->storeChecked(available);
}

}  // namespace parlivo
