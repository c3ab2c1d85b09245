/*
 * Walks the transcript once and appends each entry either to the last turn or to a new one.
 * buildGroups first fills the name table owned by the TranscriptController through learnNames,
 * then sends each entry through speakerOf and scriptOf, and joins decides on those results. Names
 * have to be learnt before speakers are resolved, because joins compares the resolved ids and
 * names. The live partials take the same path last, wrapped as entries by syntheticPartial. The
 * remaining functions derive ids, times, copy text and a scroll signature from finished turns or
 * entries without changing them.
 */
#include "feed/turn_grouping.h"

#include <QDateTime>
#include <cmath>

#include "speakers/speaker_config.h"
#include "theme/tokens.h"
#include "transcript/transcript_controller.h"
#include "transcript/transcript_text.h"

namespace parlivo::feed {
namespace {

struct Identity {
  const char* id;
  const char* side;
  const char* name;
  const char* avatar;
  ColorPair color;
};

constexpr Identity kShot{"shot", "画面", "截图", "▣", {0xFF2563EB, 0xFF8AB4FF}};
constexpr Identity kSegment{"segment", "分段", "分段", "⛳", {0xFF0E9F7E, 0xFF22C79E}};
constexpr Identity kNote{"manual", "笔记", "补充", "✎", {0xFF6B7280, 0xFF9CA3AF}};
// For the AI kinds the id is only a prefix: make() appends the entry's kind, so a question becomes
// "ai-ask" and does not share its id with an answer.
constexpr Identity kAsk{"ai-", "AI", "提问", "?", {0xFF0E9F7E, 0xFF22C79E}};
constexpr Identity kAnswer{"ai-", "AI", "回复", "✦", {0xFF0E9F6E, 0xFF34D399}};

SpeakerRef make(const Identity& k, const QString& idSuffix = QString()) {
  auto s = std::make_shared<SpeakerInfo>();
  s->id = QString::fromUtf8(k.id) + idSuffix;
  s->side = QString::fromUtf8(k.side);
  s->name = QString::fromUtf8(k.name);
  s->avatar = QString::fromUtf8(k.avatar);
  s->color = k.color.current();
  s->isSelf = true;
  s->colorCustom = false;
  return s;
}

bool nonEmpty(const std::optional<QString>& v) { return v && !v->isEmpty(); }

// Pads but never cuts: 5 gives "05", 125 stays "125".
QString twoDigits(qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

}  // namespace

QString scriptOf(QStringView text) {
  const int kind = transcript::_scriptKind(text);
  return kind < 0 ? QStringLiteral("other") : QString::number(kind);
}

bool isStandAlone(const TranscriptEntry& e) {
  return e.screenshotPath.has_value() || e.isNote || e.aiKind.has_value() || e.isSegmentMarker;
}

// The order of the tests decides when several marks are set: an entry with a screenshot that is
// also a note appears as a screenshot. The conditions must cover the same entries as isStandAlone,
// since joins relies on that one and speakerOf on this one.
SpeakerRef standAloneSpeaker(const TranscriptEntry& e) {
  if (e.screenshotPath) return make(kShot);
  if (e.isSegmentMarker) return make(kSegment);
  if (e.isNote) return make(kNote);
  // Any kind other than "ask" gets the answer's look, but keeps its own kind in the id.
  if (e.aiKind) return make(*e.aiKind == QStringLiteral("ask") ? kAsk : kAnswer, *e.aiKind);
  return nullptr;
}

// An empty own name counts as none, and an id without a learnt name still falls through to the
// local label.
std::optional<QString> nameFor(const TranscriptEntry& e, const QHash<QString, QString>& labelNames) {
  if (nonEmpty(e.speakerName)) return e.speakerName;
  if (e.speakerId) {
    auto it = labelNames.constFind(*e.speakerId);
    if (it != labelNames.constEnd()) return *it;
  }
  if (e.localLabel) {
    auto it = labelNames.constFind(*e.localLabel);
    if (it != labelNames.constEnd()) return *it;
  }
  return std::nullopt;
}

bool learnNames(const std::vector<EntryRef>& entries, size_t from, size_t to, QHash<QString, QString>& labelNames) {
  bool changed = false;
  auto learn = [&](const QString& key, const QString& name) {
    auto it = labelNames.find(key);
    if (it == labelNames.end()) {
      labelNames.insert(key, name);
      changed = true;
    } else if (*it != name) {
      *it = name;
      changed = true;
    }
  };
  for (size_t i = from; i < to && i < entries.size(); ++i) {
    const TranscriptEntry& e = *entries[i];
    if (e.fromHistory || !nonEmpty(e.speakerName)) continue;
    // A name is filed under both keys when the entry has both: label "S1" and id "u7" each lead to
    // it, so a later line carrying just one of them is still named. Without a label both calls use
    // the id, and the second changes nothing.
    const QString k = e.localLabel ? *e.localLabel : e.speakerId.value_or(QString());
    if (!k.isEmpty()) learn(k, *e.speakerName);
    if (nonEmpty(e.speakerId)) learn(*e.speakerId, *e.speakerName);
  }
  return changed;
}

SpeakerRef speakerOf(const TranscriptEntry& e, SpeakerConfig& speakers, const QHash<QString, QString>& labelNames) {
  if (SpeakerRef own = standAloneSpeaker(e)) return own;
  return speakers.resolve(e.speaker, e.speakerId, nameFor(e, labelNames));
}

// A snapshot: text that arrives later needs a new entry. Both channels use seq -1, so only the
// speaker tag tells their ids apart.
EntryRef syntheticPartial(const TranscriptController& transcript, SpeakerTag tag) {
  auto e = std::make_shared<TranscriptEntry>();
  e->speaker = tag;
  e->seq = -1;
  e->text = transcript.partials(tag);
  e->speakerId = transcript.partialLabels(tag);
  e->translation = transcript.partialTranslations(tag);
  e->createdAt = transcript.partialStartedAt(tag);
  return e;
}

// A final never joins a turn that has a partial, so the partial lines of a turn are always its
// last ones; and an AI entry stands alone, so it can only open a turn. Each question is
// answered at one end of the turn, however long it is.
bool TurnGroup::hasPartial() const { return !entries.empty() && !entries.back()->isFinal; }

bool TurnGroup::live() const { return !entries.empty() && !entries.front()->isFinal; }

// Translations do not count, and both limits are exclusive: 3 entries with 220 units in total are
// not long yet.
bool TurnGroup::isLong() const {
  if (entries.size() > 3) return true;
  qsizetype units = 0;
  for (const EntryRef& e : entries) units += e->text.size();
  return units > 220;
}

bool TurnGroup::hasAi() const { return !entries.empty() && entries.front()->aiKind.has_value(); }

bool joins(const TurnGroup& last, QStringView lastScript, const TranscriptEntry& e, const SpeakerInfo& speaker,
           QStringView script) {
  if (isStandAlone(e) || last.entries.empty() || last.channel != e.speaker) return false;
  // One match is enough: a speaker whose id changed but whose name stayed the same continues the
  // turn.
  if (last.speaker->id != speaker.id && last.speaker->name != speaker.name) return false;
  // Compared with the last entry, not the whole turn. "other" counts as a script too, so a line of
  // digits between two lines of script "1" splits them into three turns.
  if (lastScript != script) return false;
  return !(last.hasPartial() && e.isFinal);
}

std::vector<TurnGroup> buildGroups(TranscriptController& transcript, SpeakerConfig& speakers) {
  const std::vector<EntryRef>& entries = transcript.entries();
  QHash<QString, QString>& names = transcript.labelNames();
  // Done over all entries up front, so a line spoken before its speaker was named is also shown
  // under the name.
  learnNames(entries, 0, entries.size(), names);
  std::vector<TurnGroup> turns;
  QString lastScript;
  auto add = [&](const EntryRef& e) {
    SpeakerRef speaker = speakerOf(*e, speakers, names);
    const QString script = scriptOf(e->text);
    if (!turns.empty() && joins(turns.back(), lastScript, *e, *speaker, script)) {
      turns.back().entries.push_back(e);
    } else {
      turns.push_back(TurnGroup{std::move(speaker), e->speaker, {e}});
    }
    // Updated on both paths, so it always belongs to the entry added last.
    lastScript = script;
  };
  for (const EntryRef& e : entries) add(e);
  for (SpeakerTag tag : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    // A partial with only a translation is shown as well; its empty text has the script "other".
    if (!transcript.partials(tag).isEmpty() || !transcript.partialTranslations(tag).isEmpty())
      add(syntheticPartial(transcript, tag));
  }
  return turns;
}

// Taken from the first entry, so the id stays the same while lines are added at the end. The turn
// must not be empty.
QString turnId(const TurnGroup& turn) {
  const TranscriptEntry& first = *turn.entries.front();
  return speakerTagName(first.speaker) + QLatin1Char(':') + QString::number(first.seq);
}

QString entryId(const TranscriptEntry& e) {
  return speakerTagName(e.speaker) + QLatin1Char(':') + QString::number(e.seq);
}

QString timeText(const TranscriptEntry& e) {
  if (e.createdAt > 0) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(e.createdAt).toLocalTime();
    return twoDigits(local.time().hour()) + QLatin1Char(':') + twoDigits(local.time().minute());
  }
  // Whole seconds rounded, halves away from zero; minutes never wrap into hours.
  const qint64 seconds = qint64(std::llround(double(e.endMs) / 1000.0));
  // A negative time shows as "00:00". An end at 3725400 ms rounds to 3725 s and gives "62:05".
  const qint64 abs = seconds < 0 ? 0 : seconds;
  return twoDigits(abs / 60) + QLatin1Char(':') + twoDigits(abs % 60);
}

QString copyText(const TurnGroup& turn, const std::function<QString(const QString&)>& markdownToPlain) {
  QString out;
  for (const EntryRef& e : turn.entries) {
    QString text = e->text.trimmed();
    // Skips the translation too: it is not copied without its line.
    if (text.isEmpty()) continue;
    if (e->aiKind == QStringLiteral("answer") && markdownToPlain) text = markdownToPlain(text);
    out += text + QLatin1Char('\n');
    const QString translation = e->translation.trimmed();
    if (!translation.isEmpty()) out += translation + QLatin1Char('\n');
  }
  return out.trimmed();
}

QString deleteMessage(int entryCount) {
  if (entryCount < 2) return QStringLiteral("将从会议记录中删除这条转写（含数据库记录）。");
  return QStringLiteral("将删除这一段共 ") + QString::number(entryCount) + QStringLiteral(" 条转写（含数据库记录）。");
}

// Compares lengths instead of contents, so its cost does not grow with the transcript; a
// replacement of equal length leaves it unchanged. A final last line of 12 units with a 5-unit
// partial of the other side gives "others:2000:12:true|p:0,5".
QString autoScrollSignature(const TranscriptController& transcript) {
  QString sig;
  const std::vector<EntryRef>& entries = transcript.entries();
  if (!entries.empty()) {
    const TranscriptEntry& last = *entries.back();
    sig = speakerTagName(last.speaker) + QLatin1Char(':') + QString::number(last.seq) + QLatin1Char(':') +
          QString::number(last.text.size()) + QLatin1Char(':') +
          (last.isFinal ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("|p:");
  } else {
    sig = QStringLiteral("p:");
  }
  return sig + QString::number(transcript.partials(SpeakerTag::SelfSpeaker).size()) + QLatin1Char(',') +
         QString::number(transcript.partials(SpeakerTag::Others).size());
}

}  // namespace parlivo::feed
