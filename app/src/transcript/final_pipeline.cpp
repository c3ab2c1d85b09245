/*
 * Turns one finished sentence of a channel into transcript changes: nothing, a longer earlier
 * entry, one new entry or several. sentenceEnd runs numbered steps in order, and the first that
 * settles the sentence returns. Each way out queues one translation slot, replaces or clears the
 * channel's partial and notifies. The steps share the channel's ChannelLine, so whatever they need
 * from the old partial must be read before partialFromStash overwrites it. The echo memory gets
 * new and merged finals, which later calls compare against.
 */
#include "transcript/final_pipeline.h"

#include <algorithm>

#include "async/clock.h"
#include "parlivo/log.h"
#include "transcript/echo_memory.h"
#include "transcript/sentence_numbers.h"
#include "transcript/speaker_labeller.h"

namespace parlivo {

using transcript::_normalize;

namespace {

constexpr qint64 kMergeWindowMs = 25'000;

// span × part / total, rounded to the nearest integer, halves away from zero (all positive).
qint64 proportion(qint64 span, qint64 part, qint64 total) { return (2 * span * part + total) / (2 * total); }

using NormRef = EchoMemory::NormRef;

}  // namespace

FinalPipeline::FinalPipeline(EntryAccess& entries, LiveLines& lines, SentenceNumbers& numbers, EchoMemory& echo,
                             SpeakerLabeller& labeller, Clock& clock)
    : entries_(entries), lines_(lines), numbers_(numbers), echo_(echo), labeller_(labeller), clock_(clock) {}

// Call this only after the old partial's text and label have been used, since both are lost here.
// The translation and label belonged to the finished sentence and must not carry over to the next
// one.
void FinalPipeline::partialFromStash(SpeakerTag tag, const QString& stash) {
  ChannelLine& line = lines_[tag];
  line.partialStartedAt = 0;
  line.partial = stash;
  line.partialTranslation.clear();
  line.partialLabel.reset();
}

EntryRef FinalPipeline::_lastFinalEntry(SpeakerTag tag) const {
  const qint64 now = clock_.nowEpochMs();
  const std::vector<EntryRef>& all = entries_.entries();
  // Entries are appended in creation order: once one is too old, so are all before it.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const TranscriptEntry& e = **it;
    const bool old = now - e.createdAt > kMergeWindowMs;
    // Younger entries of the other channel, unfinished ones, history and non-speech are stepped
    // over, so they do not hide an earlier final. The age test is strict: an entry exactly 25,000
    // ms old still qualifies.
    if (e.speaker == tag && e.isFinal && !e.fromHistory && e.isSpeech()) return old ? nullptr : *it;
    if (old) return nullptr;
  }
  return nullptr;
}

// Slots are consumed oldest first, so a path that queued none, or two, would shift every later
// translation of the task onto the wrong sentence. A new early return must therefore queue its
// slot too, an empty one if the text is dropped.
void FinalPipeline::sentenceEnd(const FinalSentence& payload, SpeakerTag tag) {
  const bool others = tag == SpeakerTag::Others;
  ChannelLine& line = lines_[tag];
  // Every final owes one translation; its slot says where that translation goes.
  auto& owed = line.awaitingTranslation;

  // 1. Text: the shown partial when the result is blank or a shrunken part of it.
  const QString& r = payload.result;
  const QString p = line.partial.trimmed();
  QString t = r;
  bool isResult = true;
  if (r.trimmed().isEmpty() && !p.isEmpty()) {
    t = p;
    isResult = false;
  } else if (!p.isEmpty() && p.size() >= r.size() + 2) {
    const QString nr = _normalize(r);
    // An empty string is contained in any text, so without the first test a result that normalizes
    // to nothing would always lose to the partial. Example: result "hello" (5) and partial "hello
    // world" (11) pass the length test, as 11 >= 7, and the partial is kept.
    if (!nr.isEmpty() && _normalize(p).contains(nr)) {
      t = p;
      isResult = false;
    }
  }

  // 2. Diagnostics, in UTF-8 as the result came when it is the result.
  if (others) {
    // resultUtf8 matches only the provider's result; once the partial has replaced it, the text
    // has to be encoded afresh.
    const QByteArray text = isResult && !payload.resultUtf8.isEmpty() ? payload.resultUtf8 : t.toUtf8();
    const QByteArray stash = payload.stash.toUtf8();
    QByteArray logged;
    logged.reserve(40 + std::min(text.size() + stash.size(), 8 * kLoggedTextChars));  // with the line break
    logged.append("[final:Others] result=\"");
    appendLoggedText(logged, text);
    logged.append("\" stash=\"");
    appendLoggedText(logged, stash);
    logged.append('"');
    logUtf8Line(std::move(logged));
  }

  // 3. Echo.
  if (!others) {
    // This runs before the number is taken and the times are set, so a dropped microphone line
    // uses up no number and leaves lastEnd alone. Its stash is dropped with it.
    if (echo_.isEcho(t) || echo_.isBleed()) {
      logLine(QStringLiteral("[echo] dropped mic line (bleed/echo of 对方): ") + loggedText(t));
      owed.emplace_back();
      line.clearPartial();
      entries_.notify();
      return;
    }
  } else {
    // Done before merging, trimming and duplicate tests, so the echo memory gets the whole
    // sentence even when no entry comes of it.
    echo_.rememberOther(t);
    echo_.dropEchoEntries(t);
  }

  // 4. Sentence number, used up whatever follows.
  const qint64 u = numbers_.takeSeq(tag);

  // 5. Times on the session clock, never running backwards within the channel.
  const qint64 base = line.clockOffset.value_or(0);
  const qint64 last = line.lastEnd;
  bool anyWord = false;
  qint64 firstWordStart = 0, lastWordEnd = 0;
  for (const FinalSentence::Word& w : payload.words) {
    if (!w.hasText) continue;
    const qint64 ws = w.startTime + base;
    const qint64 we = w.endTime + base;
    // Words without a positive duration are ignored. The first usable word gives the start and the
    // last gives the end, in list order.
    if (we <= ws) continue;
    if (!anyWord) firstWordStart = ws;
    lastWordEnd = we;
    anyWord = true;
  }
  qint64 start = anyWord ? firstWordStart : payload.beginTime + base;
  if (start <= 0) start = last;
  // Example: with offset 60,000, words from 200 to 1,500 give 60,200 to 61,500. If the last final
  // ended at 61,000, the start moves up to 61,000; if it ended at 62,000, both become 62,000 and
  // the length is zero.
  start = std::max(start, last);
  qint64 end = anyWord ? lastWordEnd : base + payload.time;
  end = std::max(end, start);
  if (end > 0) line.lastEnd = end;

  // 6. Speaker candidates.
  const std::optional<SegmentLabel> seg = labeller_.bestSegmentFor(tag, start, end);
  std::optional<QString> provider = payload.speakerId;
  if (!provider) provider = line.partialLabel;

  // 7. Merge with the channel's previous final when the provider repeats itself.
  if (const EntryRef prev = _lastFinalEntry(tag)) {
    const NormRef nprev = echo_.normalized(prev->text);
    const NormRef nt = echo_.normalized(t);
    // The merge needs a common run of 10: without one, the full comparison is not needed.
    const transcript::LcsResult lcs = transcript::hasCommonRun(nprev->norm, nt->norm, 10)
                                          ? transcript::_lcs(nprev->norm, nt->norm)
                                          : transcript::LcsResult{};
    // The common run must begin within the first nine normalized characters of the new text, so a
    // phrase repeated later in a sentence does not cause a merge. With bStart 2 and len 12, the
    // tail is what follows normalized position 14.
    if (lcs.len >= 10 && lcs.bStart <= 8) {
      const QString tail = t.mid(transcript::_rawIndexAfter(t, lcs.bStart + lcs.len)).trimmed();
      if (!_normalize(tail).isEmpty()) {
        prev->text = (prev->text + QLatin1Char(' ') + tail).trimmed();
        // The earlier entry keeps its start and only grows at the end. If the tail is empty it
        // stays unchanged, yet it still receives this final's translation.
        prev->endMs = end;
        if (seg && seg->name) prev->speakerName = seg->name;
        entries_.persist(prev);
        echo_.rememberFinal(tag, prev);
        entries_.refreshRow(prev);
      }
      owed.emplace_back(prev);
      partialFromStash(tag, payload.stash);
      entries_.notify();
      return;
    }
    t = transcript::_trimOverlap(t, nprev->norm, nt->norm);
    // Fewer than three normalized characters left after the trim count as nothing new. The
    // sentence number and lastEnd have already moved on by then.
    if (echo_.normalized(t)->norm.size() < 3) {
      owed.emplace_back();
      partialFromStash(tag, payload.stash);
      entries_.notify();
      return;
    }
  }

  // 8. A system-audio sentence that mixes scripts becomes one entry per script.
  if (others) {
    TranslationSlot slot;
    if (splitFinal(tag, t, u, start, end, provider, slot)) {
      owed.push_back(slot);
      partialFromStash(tag, payload.stash);
      entries_.notify();
      return;
    }
  }

  // 9. One entry, unless it repeats a recent final.
  if (const EntryRef dup = echo_.findDuplicateFinal(tag, t)) {
    // A repeat replaces the stored text only when at least two characters longer: over 10
    // characters, 12 replaces and 11 does not. Either way its translation is discarded.
    if (t.size() >= dup->text.size() + 2) {
      dup->text = t;
      dup->startMs = start;
      dup->endMs = end;
      if (seg) dup->setSpeaker(seg->label, seg->name);
      entries_.persist(dup);
      entries_.refreshRow(dup);
    }
    owed.emplace_back();
  } else {
    const EntryRef existing = entries_.find(tag, u);
    // Must come before entryAt and the assignment below, while the unfinished text can still be
    // logged.
    if (existing && !existing->isFinal && !existing->text.isEmpty() && existing->text != t) {
      logLine(QStringLiteral("[dup] overwriting %1 \"%2\" with \"%3\"")
                  .arg(u)
                  .arg(loggedText(existing->text), loggedText(t)));
    }
    const EntryRef entry = entries_.entryAt(tag, u);
    entry->text = t;
    // A diarization segment's label takes precedence over the provider's, which is only the
    // fallback.
    const std::optional<QString> e = seg ? std::optional<QString>(seg->label) : provider;
    const std::optional<QString> label = labeller_.assistedLabel(e, t);
    labeller_.countScript(label, t);
    entry->startMs = start;
    entry->endMs = end;
    entry->setSpeaker(label, labeller_.nameFor(label, e, seg));
    entry->isFinal = true;
    owed.emplace_back(entry);
    entries_.persist(entry);
    echo_.rememberFinal(tag, entry);
    entries_.refreshRow(entry);
    if (others) labeller_.identifyRange(entry);
  }
  partialFromStash(tag, payload.stash);
  entries_.notify();
}

bool FinalPipeline::splitFinal(SpeakerTag tag, const QString& t, qint64 u, qint64 start, qint64 end,
                               const std::optional<QString>& provider, TranslationSlot& slot) {
  // All refusals come before the first entry is written, so on false the caller can still store
  // the sentence whole. A zero-length span has no time to share out.
  if (end <= start || !transcript::_mixedScript(t)) return false;
  const std::vector<transcript::ScriptPiece> pieces = transcript::_splitByScript(t);
  if (pieces.size() < 2) return false;
  qint64 total = 0;
  for (const auto& piece : pieces) {
    if (piece.scriptLen <= 0) return false;
    total += piece.text.size();
  }
  const qint64 span = end - start;
  qint64 cursor = start;
  EntryRef first;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Time is shared by untrimmed text length, and the last piece takes the remainder so that
    // rounding loses nothing. Lengths 6 and 3 over 10,000 ms give 6,667 and 3,333.
    const qint64 duration = i + 1 == pieces.size() ? end - cursor : proportion(span, pieces[i].text.size(), total);
    // Rounding up can overrun: five equal pieces over 3 ms get 1 ms each, so the fourth is held at
    // the end and the last gets 0.
    const qint64 pieceEnd = std::clamp(cursor + duration, cursor, end);
    const QString text = pieces[i].text.trimmed();
    if (!text.isEmpty() && !echo_.findDuplicateFinal(tag, text)) {
      const std::optional<SegmentLabel> seg = labeller_.bestSegmentFor(tag, cursor, pieceEnd);
      const std::optional<QString> d = seg ? std::optional<QString>(seg->label) : provider;
      const std::optional<QString> label = labeller_.assistedLabel(d, text);
      const std::optional<QString> name = labeller_.nameFor(label, d, seg);
      labeller_.countScript(label, text);
      // The number follows the piece's position, so a skipped piece leaves a gap: with u = 7 and
      // the second of three skipped, the entries are 7 and 9.
      const EntryRef entry = entries_.entryAt(tag, u + qint64(i));
      entry->text = text;
      entry->startMs = cursor;
      entry->endMs = pieceEnd;
      entry->setSpeaker(label, name);
      entry->isFinal = true;
      entry->identified = true;
      if (!first) first = entry;
      entries_.persist(entry);
      echo_.rememberFinal(tag, entry);
      entries_.refreshRow(entry);
      labeller_.identifyRange(entry);
    }
    // Advances for skipped pieces too, so later ones keep their own share of the time.
    cursor = pieceEnd;
  }
  // The sentence's translation goes to its first piece.
  slot = first;
  // True even when every piece was blank or a duplicate; the slot is then empty and the caller
  // makes no single entry.
  return true;
}

}  // namespace parlivo
