// What a provider's event reader may do with the transcript when it handles one of its events:
// the status line, the channel's live line (its partial, label and translation), the echo test
// of a microphone partial, the newest speaker label, a final sentence through the pipeline, a
// provider translation of a final, and the usage record. TranscriptIntake implements it.
#pragma once

#include <QString>
#include <optional>

#include "core_client/records.h"
#include "transcript/final_sentence.h"
#include "transcript/live_lines.h"

namespace parlivo {

class IntakeAccess {
 public:
  // The status line; with a channel, that channel becomes the one that set it, else that stays.
  virtual void setStatus(const QString& text, std::optional<SpeakerTag> tag) = 0;
  // Tells the listeners that the transcript changed.
  virtual void notify() = 0;
  // The channel's live line.
  virtual ChannelLine& line(SpeakerTag tag) = 0;
  // Whether a partial heard by the microphone is the loudspeaker's: it repeats what the other
  // side said, or the other side speaks now.
  virtual bool isEchoOfOthers(const QString& partial) = 0;
  // The label of the channel's most recently added live diarization segment.
  virtual std::optional<QString> newestSegmentLabel(SpeakerTag tag) const = 0;
  // A final sentence of the channel, through the pipeline (which notifies on every way out).
  virtual void finalSentence(const FinalSentence& sentence, SpeakerTag tag) = 0;
  // The provider's translation of one of the channel's finals: it goes to the oldest final still
  // owed one (nowhere when that final was dropped), else to the channel's last speech entry;
  // the entry is stored again.
  virtual void finalTranslation(const QString& text, SpeakerTag tag) = 0;
  // Recognised seconds and tokens for the channel's running usage, and its commit.
  virtual void addUsage(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output) = 0;
  virtual void commitUsage(SpeakerTag tag) = 0;

 protected:
  ~IntakeAccess() = default;
};

}  // namespace parlivo
