// What the intake reads of one provider event line (a JSON object): the members it uses, each
// already defaulted the way the intake defaults it (the empty text, 0, none, an empty list). A
// line is read once, from its UTF-8 bytes, by simdjson's on-demand parser; a line that is not
// exactly one JSON object (RFC 8259) nested at most 64 levels deep does not read.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "common/json_nesting.h"

namespace parlivo {

// A final sentence as the pipeline reads it: a Tingwu "SentenceEnd" payload, or a Qwen final in
// the same shape.
struct FinalSentence {
  struct Word {
    bool hasText = false;
    qint64 startTime = 0;
    qint64 endTime = 0;
  };
  QString result;
  qint64 beginTime = 0;
  qint64 time = 0;
  std::vector<Word> words;
  QString stash;                     // "stash_result" "text": the next partial
  std::optional<QString> speakerId;  // the provider's label
  QByteArray resultUtf8;             // the result in UTF-8, as the reader met it; empty elsewhere
};

// A member "converted to text" is a text as it is and any other value in its JSON form as the
// line spells it; none when the member is absent or null. Where a name appears more than once in
// an object, the last one counts.
struct ProviderEvent {
  // "header", when it is an object.
  struct Header {
    std::optional<QString> event;         // "event" converted to text: a Qwen event
    QString name;                         // "name": a Tingwu event
    std::optional<QString> status;        // "status" converted to text
    std::optional<QString> statusText;    // "status_text" converted to text
    std::optional<QString> errorMessage;  // "error_message" converted to text
  };
  // "payload", when it is an object.
  struct Payload {
    struct Translation {
      QString text;
      bool partial = false;
    };
    struct Usage {
      qint64 seconds = 0;
      qint64 input = 0;
      qint64 output = 0;
    };
    struct QwenSentence {
      QString text;
      qint64 beginTime = 0;
      qint64 endTime = 0;
      std::vector<FinalSentence::Word> words;  // of the elements that are objects
    };
    // Tingwu: "result", "begin_time", "time", "words", "stash_result" and "speaker_id" (also
    // the partial's result and label).
    FinalSentence sentence;
    std::vector<Translation> translations;  // "translate_result"
    // "error_message", "ErrorMessage", "message", "Message"; "error_code", "ErrorCode", "code",
    // "Code"; each converted to text.
    std::array<std::optional<QString>, 4> failureMessages;
    std::array<std::optional<QString>, 4> failureCodes;
    // Qwen: "usage", when an object; "output" "sentence", when both are objects.
    std::optional<Usage> usage;
    std::optional<QwenSentence> qwenSentence;
  };
  Header header;
  Payload payload;
};

// Reads lines one after another, keeping its buffers for the next line. One thread.
class ProviderEventReader {
 public:
  // Containers nested deeper than the outside-JSON limit refuse the line.
  static constexpr int kMaxDepth = kMaxJsonNesting;

  ProviderEventReader();
  ~ProviderEventReader();
  ProviderEventReader(const ProviderEventReader&) = delete;
  ProviderEventReader& operator=(const ProviderEventReader&) = delete;

  // The event of `line` (UTF-8), valid until the next read; none when the line does not read.
  const ProviderEvent* read(QByteArrayView line);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  ProviderEvent event_;
};

}  // namespace parlivo
