/*
 * Turns transcript entries into labelled lines and builds the model's context from such lines.
 * build() finds where the recent part begins, has the lines between the folded ones and that point
 * compressed, and puts the summary before the recent lines. The summary and the count of folded
 * lines last from call to call, so within a session a line must keep its index.
 */
#include "ai_bar/ai_context.h"

#include "llm/llm_service.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

QStringList _liveTranscriptLines(const TranscriptController& transcript, const SpeakerLabeler& label) {
  QStringList lines;
  for (const EntryRef& e : transcript.entries()) {
    if (e->aiKind || e->isNote || e->isSegmentMarker) continue;
    const QString text = e->text.trimmed();
    if (text.isEmpty()) continue;
    QString line = (label ? label(e->speaker, e->speakerId) : QString()) + QStringLiteral(": ") + text;
    const QString translation = e->translation.trimmed();
    if (!translation.isEmpty()) line += QStringLiteral(" / ") + translation;
    lines << line;
  }
  return lines;
}

AiRollingContext::AiRollingContext() = default;
AiRollingContext::~AiRollingContext() { alive_.end(); }

void AiRollingContext::reset() {
  summary_.clear();
  upto_ = 0;
  ++generation_;
}

// Walks back from the newest line, adding one for each line break. Lines of 9,000, 6,000 and 5,000
// characters give totals of 5,001, 11,002 and 20,003, so the cut is 1. If the newest line alone
// passes the limit, the cut is lines.size() and the recent part is empty.
qsizetype AiRollingContext::recentCut(const QStringList& lines) {
  qsizetype total = 0;
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    total += lines[i].size() + 1;
    if (total > kRecentLimit) return i + 1;
  }
  return 0;
}

QCoro::Task<QString> AiRollingContext::build(LlmConfig config, QStringList lines, std::optional<qint64> sessionId) {
  // sessionSet_ tells "nothing built yet" from a session whose id is none. Fewer lines than were
  // folded means the summary came from another list, so it starts again.
  if (!sessionSet_ || session_ != sessionId || upto_ > lines.size()) {
    reset();
    session_ = sessionId;
    sessionSet_ = true;
  }
  const qsizetype cut = recentCut(lines);
  QString summary = summary_;
  if (upto_ < cut) {
    const QString older = lines.mid(upto_, cut - upto_).join(QLatin1Char('\n'));
    const quint64 generation = generation_;
    // A local copy, so it can be tested after the wait even when this object is gone; it is tested
    // first because the other conditions read members.
    const AliveToken alive = alive_.token();
    auto compressed = LlmService::compress(config, summary_, older);
    summary = co_await std::move(compressed);
    // A reset meanwhile (another session): the summary is not this session's any more.
    if (alive && generation == generation_ && session_ == sessionId) {
      summary_ = summary;
      upto_ = cut;
    }
  }
  const QString recent = lines.mid(cut).join(QLatin1Char('\n'));
  const QString trimmed = summary.trimmed();
  if (trimmed.isEmpty()) co_return recent;
  co_return QStringLiteral("【较早内容的摘要】\n") + trimmed + QStringLiteral("\n\n【最近的转写】\n") + recent;
}

}  // namespace parlivo
