// The intake of recognition lines, one channel's line at a time: status lines, plain finals of
// the generic provider, Tingwu events (header "name") and Qwen events (header "event") with their
// usage reports. Partials and translations are kept here; finals go to the pipeline. GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

#include "transcript/entry_access.h"
#include "transcript/live_lines.h"
#include "transcript/provider_event.h"

namespace parlivo {

class Clock;
class EchoMemory;
class FinalPipeline;
class SentenceNumbers;
class SpeakerLabeller;
class UsageRecord;

class TranscriptIntake {
 public:
  TranscriptIntake(EntryAccess& entries, LiveLines& lines, SentenceNumbers& numbers, EchoMemory& echo,
                   SpeakerLabeller& labeller, FinalPipeline& pipeline, UsageRecord& usage, Clock& clock);

  // One line of the channel's stream, in UTF-8 as the stream delivers it.
  void handle(const QByteArray& line, SpeakerTag tag);

 private:
  void handleObject(const ProviderEvent& event, SpeakerTag tag);
  void handlePlainFinal(const QString& text, SpeakerTag tag);
  void _handleQwenEvent(const QString& name, const ProviderEvent& event, SpeakerTag tag);
  void handleTingwuPartial(const ProviderEvent& event, SpeakerTag tag);
  void _applyTranslation(const ProviderEvent& event, SpeakerTag tag);
  void handleQwenSentence(const ProviderEvent& event, SpeakerTag tag);
  void _addUsage(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output);
  void _commitUsage(SpeakerTag tag);
  // Where the channel's session clock is now.
  qint64 sessionTimeNow(SpeakerTag tag) const;

  EntryAccess& entries_;
  LiveLines& lines_;
  SentenceNumbers& numbers_;
  EchoMemory& echo_;
  SpeakerLabeller& labeller_;
  FinalPipeline& pipeline_;
  UsageRecord& usage_;
  Clock& clock_;
  ProviderEventReader reader_;
};

}  // namespace parlivo
