// The final sentence of a channel (as a provider's event reader hands it on): the text chosen
// between the result and the shown partial, the echo test, the sentence number, the times, the
// merge with the channel's previous final, the overlap trim, the split by script, the duplicate
// test and the new entry with its speaker label. Every final owes one provider translation; the
// pipeline queues where that translation goes. GUI thread.
#pragma once

#include <QString>
#include <optional>

#include "transcript/entry_access.h"
#include "transcript/final_sentence.h"
#include "transcript/live_lines.h"

namespace parlivo {

class Clock;
class EchoMemory;
class SentenceNumbers;
class SpeakerLabeller;

class FinalPipeline {
 public:
  FinalPipeline(EntryAccess& entries, LiveLines& lines, SentenceNumbers& numbers, EchoMemory& echo,
                SpeakerLabeller& labeller, Clock& clock);

  // Handles one final of the channel; always notifies.
  void sentenceEnd(const FinalSentence& payload, SpeakerTag tag);

 private:
  // The channel's latest live speech final of the last 25 s, which a repeat merges into.
  EntryRef _lastFinalEntry(SpeakerTag tag) const;
  // One entry per script for a system-audio final that mixes scripts; false when it does not.
  bool splitFinal(SpeakerTag tag, const QString& t, qint64 u, qint64 start, qint64 end,
                  const std::optional<QString>& provider, TranslationSlot& slot);
  // The stash is the next sentence: a partial of its own.
  void partialFromStash(SpeakerTag tag, const QString& stash);

  EntryAccess& entries_;
  LiveLines& lines_;
  SentenceNumbers& numbers_;
  EchoMemory& echo_;
  SpeakerLabeller& labeller_;
  Clock& clock_;
};

}  // namespace parlivo
