// The sentence numbers of both channels. Recognised speech takes 1000, 2000, 3000, … (the pieces
// of a split final take its number and the ones after it); every other entry takes the next of
// its own counter, from 1,000,000,000 on. Numbers never pass the store's highest sentence index:
// before one would, every counter moves into the widest run of numbers that no entry uses.
#pragma once

#include <QtGlobal>
#include <vector>

#include "transcript/live_lines.h"
#include "transcript/transcript_entry.h"

namespace parlivo {

class SentenceNumbers {
 public:
  static constexpr qint64 kSeqStep = 1000;
  static constexpr qint64 kFirstSpecialSeq = 1'000'000'000;
  // After a restore, recognised speech goes on this far above the highest stored number.
  static constexpr qint64 kRestoredSeqGap = 1'000'000;
  // The highest sentence index the store takes (a 32-bit integer there); numbers never pass it.
  static constexpr qint64 kMaxSeq = 2'147'483'647;

  // `entries` are the numbers in use, looked at when the counters move.
  explicit SentenceNumbers(const std::vector<EntryRef>& entries);

  // Both channels start again at 1000 and 1,000,000,000.
  void reset();
  // The entries were rebuilt from the store, `highest` their largest number (0 for none).
  void restored(qint64 highest);

  // The next number for speech / for other entries of the channel.
  qint64 takeSeq(SpeakerTag tag);
  qint64 takeSpecialSeq(SpeakerTag tag);
  qint64 nextSeq(SpeakerTag tag) const { return next_[tag]; }
  qint64 nextSpecialSeq(SpeakerTag tag) const { return nextSpecial_[tag]; }

 private:
  // Moves every counter into the widest run of numbers that no entry uses: its lower half for
  // other entries, its upper half for speech.
  void renumber();

  const std::vector<EntryRef>& entries_;
  PerChannel<qint64> next_;
  PerChannel<qint64> nextSpecial_;
  // Where each counter's run of free numbers ends.
  PerChannel<qint64> limit_;
  PerChannel<qint64> specialLimit_;
};

}  // namespace parlivo
