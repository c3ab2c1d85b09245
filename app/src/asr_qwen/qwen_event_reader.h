// Qwen's events, named in the header's "event": the start, the end and a failure of the task,
// each with a diagnostic line; usage reports, in any event; and "result-generated" sentences, a
// final (its end time above 0) in the shape of a final of the pipeline, else a partial that
// only grows.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "transcript/asr_event_reader.h"
#include "transcript/final_sentence.h"

namespace parlivo {

class QwenEventReader final : public AsrEventReader {
 public:
  void clearHeader() override;
  void clearPayload() override;
  bool readHeader(EventWalk& walk, const EventKey& key, od::value& value, int depth) override;
  bool readPayload(EventWalk& walk, const EventKey& key, od::value& value, int depth) override;
  bool handle(IntakeAccess& intake, SpeakerTag tag) override;

 private:
  struct Usage {
    qint64 seconds = 0;
    qint64 input = 0;
    qint64 output = 0;
  };
  struct Sentence {
    QString text;
    qint64 beginTime = 0;
    qint64 endTime = 0;
    std::vector<FinalSentence::Word> words;  // of the elements that are objects
  };

  void sentence(IntakeAccess& intake, SpeakerTag tag);

  // "header": "event" and "error_message", converted to text.
  std::optional<QString> event_;
  std::optional<QString> errorMessage_;
  // "payload": "usage", when an object; "output" "sentence", when both are objects.
  std::optional<Usage> usage_;
  std::optional<Sentence> sentence_;
};

}  // namespace parlivo
