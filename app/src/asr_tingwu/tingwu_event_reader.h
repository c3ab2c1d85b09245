// Tingwu's events, named in the header's "name": a partial ("TranscriptionResultChanged", with
// the echo test on the microphone and a shorter result kept out when the shown partial holds
// it), a final ("SentenceEnd"), translations ("ResultTranslated"), the start, the end and a
// failure of the task. Any other line that the readers before it left is Tingwu's too, by name.
#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "transcript/asr_event_reader.h"
#include "transcript/final_sentence.h"

namespace parlivo {

class TingwuEventReader final : public AsrEventReader {
 public:
  void clearHeader() override;
  void clearPayload() override;
  bool readHeader(EventWalk& walk, const EventKey& key, od::value& value, int depth) override;
  bool readPayload(EventWalk& walk, const EventKey& key, od::value& value, int depth) override;
  bool handle(IntakeAccess& intake, SpeakerTag tag) override;

 private:
  struct Translation {
    QString text;
    bool partial = false;
  };

  void partial(IntakeAccess& intake, SpeakerTag tag);
  void translations(IntakeAccess& intake, SpeakerTag tag);
  QString failureText() const;

  // "header": "name", and "status" and "status_text" converted to text.
  QString name_;
  std::optional<QString> status_;
  std::optional<QString> statusText_;
  // "payload": "result", "begin_time", "time", "words", "stash_result" and "speaker_id" (also
  // the partial's result and label); "translate_result"; the failure's message and code, each
  // under four names.
  FinalSentence sentence_;
  std::vector<Translation> translations_;
  std::array<std::optional<QString>, 4> failureMessages_;
  std::array<std::optional<QString>, 4> failureCodes_;
};

}  // namespace parlivo
