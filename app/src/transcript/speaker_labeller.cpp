/*
 * Assigns speaker labels and names to speech entries by matching their times against diarization
 * spans. Spans arrive through diarize(), which stores them per channel and at once re-matches the
 * entries near the new span. Merges, renames and a one-off voice lookup can later replace what the
 * spans gave, and changes reach the list and the store through EntryAccess. Separately,
 * countScript() tallies the scripts seen per label, and assistedLabel() uses those tallies with
 * the latest diarization scores to replace a doubtful label.
 */
#include "transcript/speaker_labeller.h"

#include <algorithm>
#include <exception>

#include "config/lang_assist.h"
#include "core_client/core_client.h"
#include "parlivo/log.h"
#include "transcript/transcript_text.h"

namespace parlivo {
namespace {

constexpr qint64 kSegmentKeepMs = 60'000;
constexpr qint64 kNearMs = 1'500;
constexpr double kWeakScore = 0.72;
const QString kRosterPrefix = QStringLiteral("roster:");

}  // namespace

// Running lookups hold self_ weakly, so one that resumes after the labeller is destroyed finds it
// gone instead of using a dangling this.
SpeakerLabeller::SpeakerLabeller(EntryAccess& entries, CoreClient& core)
    : entries_(entries), core_(core), self_(std::make_shared<SpeakerLabeller*>(this)) {}

SpeakerLabeller::~SpeakerLabeller() = default;

// Only this channel's spans go, so its later entries cannot match spans from before the call; the
// other channel's spans and the chosen names stay.
void SpeakerLabeller::beginTask(SpeakerTag tag) {
  std::erase_if(diarSegments_, [tag](const DiarSpan& s) { return s.tag == tag; });
}

void SpeakerLabeller::reset() {
  labelNames_.clear();
  diarSegments_.clear();
}

// Newest means last to arrive, whatever the span's times.
std::optional<QString> SpeakerLabeller::newestSegmentLabel(SpeakerTag tag) const {
  for (auto it = diarSegments_.rbegin(); it != diarSegments_.rend(); ++it)
    if (it->tag == tag) return it->label;
  return std::nullopt;
}

// A label still equal to the one it was chosen from takes the segment's own name, even when that
// is none. A label that was replaced since cannot use that name, so it takes the one given by a
// rename, if there is one.
std::optional<QString> SpeakerLabeller::nameFor(const std::optional<QString>& label,
                                                const std::optional<QString>& chosenFrom,
                                                const std::optional<SegmentLabel>& seg) const {
  if (label == chosenFrom) return seg ? seg->name : std::nullopt;
  if (label) {
    auto it = labelNames_.constFind(*label);
    if (it != labelNames_.constEnd()) return *it;
  }
  return std::nullopt;
}

void SpeakerLabeller::diarize(const DiarSegment& segment) {
  labelScores_[segment.speakerId] = segment.score;
  // A final segment contributes its score but no span.
  if (segment.isFinal) return;
  const DiarSpan span{segment.tag, qint64(segment.startMs), qint64(segment.endMs), segment.speakerId,
                      segment.speakerName};
  diarSegments_.push_back(span);
  // The cutoff follows the span just added and covers both channels: one ending at 100,000 drops
  // every span that ended before 40,000.
  std::erase_if(diarSegments_, [&](const DiarSpan& s) { return s.endMs < span.endMs - kSegmentKeepMs; });
  _reassignRecentEntries(span.tag, span.startMs, span.endMs);
}

// Revisits entries near a new span. Entries already settled by a voice lookup and entries from
// history are left alone.
void SpeakerLabeller::_reassignRecentEntries(SpeakerTag tag, qint64 a, qint64 b) {
  bool any = false;
  const std::vector<EntryRef>& all = entries_.entries();
  for (size_t i = 0; i < all.size(); ++i) {
    const EntryRef& e = all[i];
    // Notes, markers, screenshots and AI entries are not speech: they carry no speaker.
    if (e->fromHistory || e->identified || e->speaker != tag || !e->isSpeech()) continue;
    // A time below 1 counts as unset, so the other end stands in and the entry becomes a point.
    const qint64 c = e->startMs < 1 ? e->endMs : e->startMs;
    const qint64 d = e->endMs < 1 ? c : e->endMs;
    // A span of 10,000 to 12,000 reaches entries that end at 8,500 or later and start at 13,500 or
    // earlier.
    if ((c <= 0 && d <= 0) || d < a - kNearMs || c > b + kNearMs) continue;
    // Matched against all kept spans, so an older span that overlaps more still wins over the new
    // one.
    const std::optional<SegmentLabel> seg = bestSegmentFor(tag, c, d);
    if (!seg) continue;
    if ((e->speakerId != seg->label || e->speakerName != seg->name) && _assignSpeaker(e, seg->label, seg->name)) {
      entries_.rowChanged(int(i));
      any = true;
    }
  }
  if (any) entries_.notify();
}

bool SpeakerLabeller::_assignSpeaker(const EntryRef& entry, const QString& label, const std::optional<QString>& name) {
  if (entry->speakerId == label && entry->speakerName == name) return false;
  entry->setSpeaker(label, name);
  entries_.persist(entry);
  return true;
}

// Picks by largest overlap, then by a near span before, then by a near span after, and finally by
// the latest-ending earlier span. None is returned only when the channel has no spans.
std::optional<SegmentLabel> SpeakerLabeller::bestSegmentFor(SpeakerTag tag, qint64 a, qint64 b) const {
  const DiarSpan* latest = nullptr;
  for (const DiarSpan& s : diarSegments_)
    if (s.tag == tag) latest = &s;
  if (!latest) return std::nullopt;
  auto result = [](const DiarSpan* s) { return SegmentLabel{s->label, s->name}; };
  if (a <= 0 && b <= 0) return result(latest);
  if (a < 1) a = b;
  if (b < a) b = a;

  const DiarSpan* best = nullptr;
  qint64 bestOverlap = 0;
  const DiarSpan* before = nullptr;  // starts at or before b, latest end
  const DiarSpan* after = nullptr;   // starts at or after a, earliest start
  for (const DiarSpan& s : diarSegments_) {
    if (s.tag != tag) continue;
    // Negative for spans apart and 0 for ones that merely touch; neither counts as overlap. For an
    // entry of 5,000 to 8,000, a span of 4,000 to 6,000 scores 1,000 and loses to one of 6,000 to
    // 9,000 with 2,000.
    const qint64 overlap = std::min(b, s.endMs) - std::max(a, s.startMs);
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = &s;
    }
    if (s.startMs <= b && (!before || s.endMs > before->endMs)) before = &s;
    if (s.startMs >= a && (!after || s.startMs < after->startMs)) after = &s;
  }
  if (best) return result(best);
  // The gap runs from the entry's end. A point entry inside a span has no overlap, but gives a gap
  // of zero or less here and so still gets that span.
  if (before && b - before->endMs <= kNearMs) return result(before);
  if (after && after->startMs - b <= kNearMs) return result(after);
  return result(before ? before : latest);
}

// Each label moves one step: with A to B and B to C in one list, A becomes B. Where a source
// repeats, its last target counts. Entries settled by a voice lookup are moved too.
void SpeakerLabeller::applyDiarMerges(const QList<DiarMerge>& merges) {
  QHash<QString, QString> map;
  for (const DiarMerge& m : merges) map.insert(m.from, m.to);
  if (map.isEmpty()) return;
  bool changed = false;
  for (DiarSpan& s : diarSegments_) {
    auto it = map.constFind(s.label);
    if (it != map.constEnd() && s.label != *it) {
      s.label = *it;
      changed = true;
    }
  }
  const std::vector<EntryRef>& all = entries_.entries();
  for (size_t i = 0; i < all.size(); ++i) {
    const EntryRef& e = all[i];
    if (e->fromHistory || !e->isSpeech()) continue;
    std::optional<QString> to;
    if (e->speakerId && map.contains(*e->speakerId)) {
      to = map.value(*e->speakerId);
    } else if (e->localLabel && map.contains(*e->localLabel)) {
      to = map.value(*e->localLabel);
    }
    // Entries already showing the target without a name are skipped, which avoids needless store
    // writes.
    if (!to || (e->speakerId == to && e->localLabel == to && !e->speakerName)) continue;
    e->setSpeaker(to, std::nullopt);
    // Stored as shown: the name is cleared in the store too.
    entries_.persistWithoutName(e);
    entries_.rowChanged(int(i));
    changed = true;
  }
  if (changed) entries_.notify();
}

void SpeakerLabeller::identifyRange(const EntryRef& entry) {
  const qint64 a = entry->startMs < 1 ? entry->endMs : entry->startMs;
  const qint64 b = entry->endMs < 1 ? a : entry->endMs;
  // Lengths from 400 to 15,000 ms inclusive are looked up; 2,000 to 2,300 is too short.
  if (!entry->isSpeech() || a <= 0 || b - a < 400 || b - a > 15'000) return;
  // Everything is passed as a parameter because the coroutine keeps its own copies, while captures
  // would die with the temporary lambda at the first suspension.
  [](std::weak_ptr<SpeakerLabeller*> alive, CoreClient core, EntryRef entry, std::optional<qint64> session, qint64 a,
     qint64 b) -> QCoro::Task<> {
    std::optional<SpeakerMatch> match;
    try {
      match = co_await core.identifySpeaker(SpeakerTag::Others, quint32(a), quint32(b));
    } catch (const std::exception& e) {
      logLine(QStringLiteral("[spk] identify failed: ") + QString::fromUtf8(e.what()));
      co_return;
    }
    const std::shared_ptr<SpeakerLabeller*> held = alive.lock();
    if (!held || !match || entry->fromHistory) co_return;
    EntryAccess& entries = (*held)->entries_;
    // The entry may have left the list while the lookup was waiting.
    if (!entries.contains(entry)) co_return;
    // Set even when the match changes nothing, so that later spans no longer relabel this entry.
    entry->identified = true;
    if (entry->speakerId == match->speakerId && entry->speakerName == match->speakerName) {
      entries.refreshRow(entry);
      co_return;
    }
    entry->setSpeaker(match->speakerId, match->speakerName);
    // Not stored when the user switched sessions during the lookup.
    if (session && session == entries.sessionId()) entries.persist(entry);
    entries.refreshRow(entry);
    entries.notify();
  }(self_, core_, entry, entries_.sessionId(), a, b);
}

// --- language assist

const SpeakerLabeller::LabelScripts* SpeakerLabeller::scriptsOf(const QString& label) const {
  for (const LabelScripts& s : labelScripts_)
    if (s.label == label) return &s;
  return nullptr;
}

int SpeakerLabeller::labelScriptCount(const QString& label, int scriptClass) const {
  const LabelScripts* s = scriptsOf(label);
  return s && scriptClass >= 0 && scriptClass < 9 ? s->counts[size_t(scriptClass)] : 0;
}

void SpeakerLabeller::countScript(const std::optional<QString>& label, const QString& text) {
  if (!LangAssist::enabled || !label) return;
  const int k = transcript::_scriptKind(text);
  if (k < 0) return;
  auto it = std::find_if(labelScripts_.begin(), labelScripts_.end(),
                         [&](const LabelScripts& s) { return s.label == *label; });
  if (it == labelScripts_.end()) {
    labelScripts_.push_back(LabelScripts{*label, {}, 0});
    it = labelScripts_.end() - 1;
  }
  ++it->counts[size_t(k)];
  ++it->total;
}

// Returns the label unchanged unless it has at least 8 counted texts and the script of this text
// casts doubt on it.
std::optional<QString> SpeakerLabeller::assistedLabel(const std::optional<QString>& label, const QString& text) const {
  if (!LangAssist::enabled || !label) return label;
  const int k = transcript::_scriptKind(text);
  if (k < 0) return label;
  const LabelScripts* own = scriptsOf(*label);
  if (!own || own->total < 8) return label;
  // At least 80% in integer arithmetic: 8 of 10 passes (40 >= 40), 7 of 9 does not (35 < 36).
  auto dominated = [k](const LabelScripts& s) { return s.total >= 8 && s.counts[size_t(k)] * 5 >= s.total * 4; };
  // A label without a score counts as certain.
  const double score = labelScores_.value(*label, 1.0);

  // A weak label that fits the script still gives way to a roster label, but only if exactly one
  // fits; with two the choice would be ambiguous.
  if (!label->startsWith(kRosterPrefix) && score < kWeakScore && dominated(*own)) {
    const LabelScripts* only = nullptr;
    int found = 0;
    for (const LabelScripts& s : labelScripts_) {
      if (s.label.startsWith(kRosterPrefix) && dominated(s)) {
        only = &s;
        ++found;
      }
    }
    if (found == 1) return only->label;
  }
  if (dominated(*own) || score >= kWeakScore) return label;
  const LabelScripts* best = nullptr;
  for (const LabelScripts& s : labelScripts_) {
    if (s.label == *label || !dominated(s)) continue;
    // The highest count in this script wins, and a tie keeps the label counted first.
    if (!best || s.counts[size_t(k)] > best->counts[size_t(k)]) best = &s;
  }
  return best ? std::optional<QString>(best->label) : label;
}

bool SpeakerLabeller::renameSpeakerLabel(const QString& label, const QString& name) {
  const QString trimmed = name.trimmed();
  if (label.isEmpty() || trimmed.isEmpty()) return false;
  bool any = false;
  const std::vector<EntryRef>& all = entries_.entries();
  for (size_t i = 0; i < all.size(); ++i) {
    const EntryRef& e = all[i];
    if (!e->isSpeech() || (e->speakerId != label && e->localLabel != label)) continue;
    e->speakerName = trimmed;
    entries_.persist(e);
    entries_.rowChanged(int(i));
    any = true;
  }
  // Remembered even when no entry matched, so nameFor() can use it later.
  labelNames_.insert(label, trimmed);
  return any;
}

}  // namespace parlivo
