// The current stored session, which the live panel writes into, and its segments.
#include "async/clock.h"
#include "core_client/core_client.h"
#include "live/live_session_controller.h"
#include "live/name_prompt.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"
#include "speakers/speaker_groups.h"

namespace parlivo {
namespace {

qint64 newestEnd(const TranscriptController& transcript) {
  const auto& entries = transcript.entries();
  return entries.empty() ? 0 : entries.back()->endMs;
}

}  // namespace

QString LiveSessionController::defaultSessionTitle(const QDateTime& localTime) {
  return QStringLiteral("会议 ") + localTime.toString(QStringLiteral("MM-dd HH:mm"));
}

void LiveSessionController::setCurrentSession(qint64 id, const QString& title) {
  sessionId_ = id;
  transcript_->setSessionId(id);
  transcript_->storeHealth()->sessionOpened(id);
  sessionTitle_ = title;
  emit sessionChanged();
}

QCoro::Task<> LiveSessionController::_ensureSession() {
  // Session 0 is the store's answer while it cannot be opened: the next start asks again.
  if (enabledTags_.isEmpty() || (sessionId_ && *sessionId_ != 0)) co_return;
  const std::shared_ptr<Life> life = life_;
  const QString title = defaultSessionTitle(clock_.now().toLocalTime());
  const qint64 id = co_await core_->beginSession(title);
  if (!life->mounted) co_return;
  setCurrentSession(id, title);
  co_await SpeakerGroups::autoMatch(core_, &platform_.preferences(), title);
  if (!life->mounted) co_return;
  callHook(hooks_.syncBridge);
}

QCoro::Task<std::optional<QString>> LiveSessionController::_promptName(QString title, QString initial) {
  if (!prompt_) co_return std::nullopt;
  std::optional<QString> answer = co_await prompt_->promptName(title, initial);
  if (answer) *answer = answer->trimmed();
  co_return answer;
}

QCoro::Task<> LiveSessionController::_newSession() {
  const std::shared_ptr<Life> life = life_;
  const QString fallback = defaultSessionTitle(clock_.now().toLocalTime());
  std::optional<QString> answer = co_await _promptName(QStringLiteral("新建会议记录"), fallback);
  if (!answer || !life->mounted) co_return;
  const QString title = answer->isEmpty() ? fallback : *answer;
  const qint64 id = co_await core_->beginSession(title);
  if (!life->mounted) co_return;
  transcript_->setSessionId(id);
  transcript_->reset();
  emit sessionReset();
  speakers_->beginSession();
  setCurrentSession(id, title);
}

QCoro::Task<> LiveSessionController::_renameSession() {
  if (!sessionId_) {
    co_await _newSession();
    co_return;
  }
  const std::shared_ptr<Life> life = life_;
  std::optional<QString> answer =
      co_await _promptName(QStringLiteral("重命名会议记录"), sessionTitle_.value_or(QString()));
  if (!answer || answer->isEmpty() || !life->mounted || !sessionId_) co_return;
  const QString title = *answer;
  co_await core_->renameSession(*sessionId_, title);
  if (!life->mounted) co_return;
  sessionTitle_ = title;
  emit sessionChanged();
  co_await SpeakerGroups::autoMatch(core_, &platform_.preferences(), title);
}

void LiveSessionController::sessionRenamed(qint64 id, const QString& title) {
  if (sessionId_ != id || sessionTitle_ == title) return;
  sessionTitle_ = title;
  emit sessionChanged();
}

QCoro::Task<> LiveSessionController::_newSegment() {
  if (!sessionId_) {
    showSnack(QStringLiteral("请先开始记录，再新建分段"), false);
    co_return;
  }
  const std::shared_ptr<Life> life = life_;
  const QList<SegmentInfo> segments = co_await core_->listSegments(*sessionId_);
  if (!life->mounted) co_return;
  const QString fallback = QStringLiteral("分段 ") + QString::number(segments.size() + 1);
  std::optional<QString> answer = co_await _promptName(QStringLiteral("新建分段"), fallback);
  if (!answer || !life->mounted || !sessionId_) co_return;
  const QString title = answer->isEmpty() ? fallback : *answer;
  co_await core_->createSegment(*sessionId_, title, newestEnd(*transcript_));
  if (!life->mounted) co_return;
  transcript_->addSegmentMarker(title);
  showSnack(QStringLiteral("已新建分段：") + title);
}

QCoro::Task<> LiveSessionController::_closeSegments() {
  if (!sessionId_) co_return;
  try {
    co_await core_->closeSegments(*sessionId_, newestEnd(*transcript_));
  } catch (const std::exception&) {
    // Segments stay open; the next stop closes them.
  }
}

QCoro::Task<> LiveSessionController::_restoreSession() {
  const std::shared_ptr<Life> life = life_;
  try {
    const QList<SessionInfo> sessions = co_await core_->listSessions(1);
    if (sessions.isEmpty() || !life->mounted || sessionId_) co_return;
    const SessionInfo session = sessions.first();
    const QList<HistoryRow> rows = co_await core_->sessionTranscripts(session.id);
    // A session made current meanwhile (a start) keeps its place.
    if (!life->mounted || sessionId_) co_return;
    transcript_->loadHistory(rows, session.startedAt);
    setCurrentSession(session.id, session.title);
    co_await SpeakerGroups::autoMatch(core_, &platform_.preferences(), session.title);
    if (!life->mounted) co_return;
    callHook(hooks_.syncBridge);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[session] restore failed: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace parlivo
