// The intake of recognition lines, one channel's line at a time: the core's status lines and
// clock notices, plain finals (the generic provider's answers, and any line that is not a JSON
// object), and JSON events, which the providers' event readers read and handle (in the order of
// the provider table; an event no reader takes only notifies). Partials and translations are
// kept here; finals go to the pipeline. GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

#include "transcript/asr_event_reader.h"
#include "transcript/entry_access.h"
#include "transcript/event_line_reader.h"
#include "transcript/intake_access.h"
#include "transcript/live_lines.h"

namespace parlivo {

class Clock;
class EchoMemory;
class FinalPipeline;
class SentenceNumbers;
class SpeakerLabeller;
class UsageRecord;

class TranscriptIntake final : private IntakeAccess {
 public:
  TranscriptIntake(EntryAccess& entries, LiveLines& lines, SentenceNumbers& numbers, EchoMemory& echo,
                   SpeakerLabeller& labeller, FinalPipeline& pipeline, UsageRecord& usage, Clock& clock,
                   AsrEventReaders readers);

  // One line of the channel's stream, in UTF-8 as the stream delivers it.
  void handle(const QByteArray& line, SpeakerTag tag);

 private:
  void handleObject(SpeakerTag tag);
  void handlePlainFinal(const QString& text, SpeakerTag tag);
  // Where the channel's session clock is now.
  qint64 sessionTimeNow(SpeakerTag tag) const;

  // IntakeAccess
  void setStatus(const QString& text, std::optional<SpeakerTag> tag) override;
  void notify() override;
  ChannelLine& line(SpeakerTag tag) override;
  bool isEchoOfOthers(const QString& partial) override;
  std::optional<QString> newestSegmentLabel(SpeakerTag tag) const override;
  void finalSentence(const FinalSentence& sentence, SpeakerTag tag) override;
  void finalTranslation(const QString& text, SpeakerTag tag) override;
  void addUsage(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output) override;
  void commitUsage(SpeakerTag tag) override;

  EntryAccess& entries_;
  LiveLines& lines_;
  SentenceNumbers& numbers_;
  EchoMemory& echo_;
  SpeakerLabeller& labeller_;
  FinalPipeline& pipeline_;
  UsageRecord& usage_;
  Clock& clock_;
  EventLineReader reader_;
};

}  // namespace parlivo
