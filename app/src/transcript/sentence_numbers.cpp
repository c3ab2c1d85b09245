#include "transcript/sentence_numbers.h"

#include <algorithm>

namespace parlivo {

SentenceNumbers::SentenceNumbers(const std::vector<EntryRef>& entries) : entries_(entries) { reset(); }

void SentenceNumbers::reset() {
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    next_[t] = kSeqStep;
    nextSpecial_[t] = kFirstSpecialSeq;
    limit_[t] = specialLimit_[t] = kMaxSeq;
  }
}

void SentenceNumbers::restored(qint64 highest) {
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    nextSpecial_[t] = highest + 1;
    next_[t] = highest + kRestoredSeqGap;
    limit_[t] = specialLimit_[t] = kMaxSeq;
  }
  // Restores of a session that keeps growing move the base up each time; near the top of the
  // range the numbering starts again where the session leaves numbers free.
  if (highest + kRestoredSeqGap + kSeqStep - 1 > kMaxSeq) renumber();
}

qint64 SentenceNumbers::takeSeq(SpeakerTag tag) {
  // The number and the ones after it that the pieces of a split final take.
  if (next_[tag] + kSeqStep - 1 > limit_[tag]) renumber();
  const qint64 n = next_[tag];
  next_[tag] += kSeqStep;
  return n;
}

qint64 SentenceNumbers::takeSpecialSeq(SpeakerTag tag) {
  if (nextSpecial_[tag] > specialLimit_[tag]) renumber();
  return nextSpecial_[tag]++;
}

void SentenceNumbers::renumber() {
  std::vector<qint64> used;
  used.reserve(entries_.size());
  for (const EntryRef& e : entries_)
    if (e->seq >= 1 && e->seq <= kMaxSeq) used.push_back(e->seq);
  std::sort(used.begin(), used.end());
  qint64 lo = 1, hi = 0;  // the widest free run found so far, [lo, hi]
  qint64 from = 1;
  auto consider = [&](qint64 a, qint64 b) {
    if (b - a > hi - lo) {
      lo = a;
      hi = b;
    }
  };
  for (const qint64 u : used) {
    if (u > from) consider(from, u - 1);
    from = u + 1;
  }
  consider(from, kMaxSeq);
  const qint64 half = (hi - lo + 1) / 2;
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    nextSpecial_[t] = lo;
    specialLimit_[t] = lo + half - 1;
    next_[t] = lo + half;
    limit_[t] = hi;
  }
}

}  // namespace parlivo
