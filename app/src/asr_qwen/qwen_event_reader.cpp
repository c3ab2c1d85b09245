/*
 * Gathers the parts of one event and acts on them afterwards. readHeader and readPayload store the
 * members they know and return false for other keys; handle() then reports usage, status and
 * sentence to the intake, so the order of members in the line does not matter. Stored values stay
 * until clearHeader and clearPayload run, so both must be called between events, or an old usage
 * report would be added again.
 */
#include "asr_qwen/qwen_event_reader.h"

#include "parlivo/log.h"

namespace parlivo {

void QwenEventReader::clearHeader() {
  event_.reset();
  errorMessage_.reset();
}

void QwenEventReader::clearPayload() {
  usage_.reset();
  sentence_.reset();
}

bool QwenEventReader::readHeader(EventWalk& walk, const EventKey& key, od::value& value, int depth) {
  if (key.is<"event">()) {
    event_ = walk.asText(value, depth);
  } else if (key.is<"error_message">()) {
    errorMessage_ = walk.asText(value, depth);
  } else {
    return false;
  }
  return true;
}

bool QwenEventReader::readPayload(EventWalk& walk, const EventKey& key, od::value& m, int in) {
  if (key.is<"usage">()) {
    // Filled apart from the member and stored only when the value is an object. A repeated "usage"
    // therefore replaces the earlier one whole, and one that is no object clears it.
    Usage u;
    const bool object = walk.members(m, in, [&](const EventKey& k, od::value& v) {
      if (k.is<"duration">()) {
        u.seconds = walk.integer(v, in + 1);
      } else if (k.is<"input_tokens">()) {
        u.input = walk.integer(v, in + 1);
      } else if (k.is<"output_tokens">()) {
        u.output = walk.integer(v, in + 1);
      } else {
        return false;
      }
      return true;
    });
    usage_ = object ? std::optional<Usage>(u) : std::nullopt;
  } else if (key.is<"output">()) {
    // Cleared before the walk, because an "output" without a "sentence" never reaches the
    // assignment below and would leave an earlier sentence in place.
    sentence_.reset();
    walk.members(m, in, [&](const EventKey& k, od::value& n) {
      if (!k.is<"sentence">()) return false;
      // Each level of nesting adds one to the depth. With `in` at 2, the sentence is walked at 3,
      // its members are read at 4, each word at 5 and a word's members at 6.
      const int depth = in + 1;
      Sentence s;
      const bool object = walk.members(n, depth, [&](const EventKey& sk, od::value& v) {
        if (sk.is<"text">()) {
          s.text = walk.text(v, depth + 1);
        } else if (sk.is<"begin_time">()) {
          s.beginTime = walk.integer(v, depth + 1);
        } else if (sk.is<"end_time">()) {
          s.endTime = walk.integer(v, depth + 1);
        } else if (sk.is<"words">()) {
          // Only the elements that are objects are words.
          s.words.clear();
          walk.elements(v, depth + 1, [&](od::value& w) {
            if (EventWalk::kind(w) != od::json_type::object) {
              walk.skip(w, depth + 2);
              return;
            }
            FinalSentence::Word word;
            walk.members(w, depth + 2, [&](const EventKey& wk, od::value& x) {
              if (wk.is<"text">()) {
                // Only whether the word has text is kept, not the text; the final takes its
                // wording from the sentence.
                word.hasText = walk.hasText(x, depth + 3);
              } else if (wk.is<"begin_time">()) {
                word.startTime = walk.integer(x, depth + 3);
              } else if (wk.is<"end_time">()) {
                word.endTime = walk.integer(x, depth + 3);
              } else {
                return false;
              }
              return true;
            });
            s.words.push_back(word);
          });
        } else {
          return false;
        }
        return true;
      });
      sentence_ = object ? std::optional<Sentence>(std::move(s)) : std::nullopt;
      return true;
    });
  } else {
    return false;
  }
  return true;
}

bool QwenEventReader::handle(IntakeAccess& intake, SpeakerTag tag) {
  // Without an "event" in the header the line is not Qwen's, and false leaves it to other readers.
  // Any named event returns true, even one with no case below.
  if (!event_) return false;
  const QString& name = *event_;
  const QString error = errorMessage_.value_or(QString());
  if (name != QLatin1String("result-generated"))
    logLine(QStringLiteral("[qwen] ") + loggedText(name) + QLatin1Char(' ') + loggedText(error));
  // Comes before addUsage, so usage carried by a start event is added after the commit. For
  // "task-finished" the commit follows addUsage and so includes what that event reports.
  if (name == QLatin1String("task-started")) intake.commitUsage(tag);
  if (usage_) intake.addUsage(tag, usage_->seconds, usage_->input, usage_->output);
  if (name == QLatin1String("task-started")) {
    intake.setStatus(QStringLiteral("qwen: started"), tag);
    intake.notify();
  } else if (name == QLatin1String("task-finished")) {
    intake.commitUsage(tag);
    intake.setStatus(QStringLiteral("qwen: finished"), tag);
    intake.notify();
  } else if (name == QLatin1String("task-failed")) {
    intake.setStatus(QStringLiteral("qwen: ") + (error.isEmpty() ? QStringLiteral("failed") : error), tag);
    intake.notify();
  } else if (name == QLatin1String("result-generated")) {
    sentence(intake, tag);
  }
  return true;
}

void QwenEventReader::sentence(IntakeAccess& intake, SpeakerTag tag) {
  if (!sentence_) return;
  const QString text = sentence_->text.trimmed();
  // A blank sentence changes nothing, so the partial already shown stays.
  if (text.isEmpty()) return;
  const qint64 b = sentence_->beginTime;
  const qint64 e = sentence_->endTime;
  // The end time alone decides: begin 1200 with end 0 is a partial, begin 1200 with end 3400 is a
  // final over that span.
  if (e > 0) {
    // A final: the steps of a final whose result is this text, with these times and the
    // sentence's words (of objects only) with their own times.
    FinalSentence f;
    f.result = text;
    f.beginTime = b;
    f.time = e;
    f.words = sentence_->words;
    intake.finalSentence(f, tag);
    return;
  }
  // A partial only grows; it gets no echo test.
  ChannelLine& line = intake.line(tag);
  // Compares lengths, not content: after a partial of 9 characters one of 5 is dropped, while
  // another of 9 replaces it.
  if (text.size() < line.partial.size()) return;
  line.partial = text;
  line.partialLabel = intake.newestSegmentLabel(tag);
  intake.notify();
}

}  // namespace parlivo
