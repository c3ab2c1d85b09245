/*
 * Collects the members of a Tingwu line into fields, then acts on them by event name. The two
 * readers just store values, so handle() has to run after them. The clear methods drop what an
 * earlier line left, since the same fields are reused. handle() passes finals, partials,
 * translations and status texts to the intake; false from a reader or from handle() means that the
 * member or event was not taken, and an unknown event leaves the intake untouched.
 */
#include "asr_tingwu/tingwu_event_reader.h"

#include <QStringList>

#include "transcript/transcript_text.h"

namespace parlivo {
namespace {

// The first of the values whose text, trimmed, is not empty.
template <size_t N>
QString pick(const std::array<std::optional<QString>, N>& values) {
  // Array order is priority: with both "error_message" and "Message" filled, the former wins.
  // Blank text counts as missing.
  for (const auto& value : values) {
    const QString v = value.value_or(QString()).trimmed();
    if (!v.isEmpty()) return v;
  }
  return {};
}

// A word: its text and its times.
FinalSentence::Word word(EventWalk& walk, od::value& v, int depth) {
  FinalSentence::Word w;
  walk.members(v, depth, [&](const EventKey& key, od::value& m) {
    if (key.is<"text">()) {
      w.hasText = walk.hasText(m, depth + 1);
    } else if (key.is<"startTime">()) {
      w.startTime = walk.integer(m, depth + 1);
    } else if (key.is<"endTime">()) {
      w.endTime = walk.integer(m, depth + 1);
    } else {
      return false;
    }
    return true;
  });
  return w;
}

}  // namespace

void TingwuEventReader::clearHeader() {
  name_.clear();
  status_.reset();
  statusText_.reset();
}

// Keeps the room the words took.
void TingwuEventReader::clearPayload() {
  // Assigning an empty sentence would replace the vector together with its buffer, so it is moved
  // out before and put back after.
  std::vector<FinalSentence::Word> words = std::move(sentence_.words);
  words.clear();
  sentence_ = {};
  sentence_.words = std::move(words);
  translations_.clear();
  failureMessages_ = {};
  failureCodes_ = {};
}

bool TingwuEventReader::readHeader(EventWalk& walk, const EventKey& key, od::value& value, int depth) {
  if (key.is<"name">()) {
    name_ = walk.text(value, depth);
  } else if (key.is<"status">()) {
    status_ = walk.asText(value, depth);
  } else if (key.is<"status_text">()) {
    statusText_ = walk.asText(value, depth);
  } else {
    return false;
  }
  return true;
}

bool TingwuEventReader::readPayload(EventWalk& walk, const EventKey& key, od::value& m, int in) {
  FinalSentence& s = sentence_;
  if (key.is<"result">()) {
    // The bytes are copied into resultUtf8, since the view does not own them. A value of another
    // type is skipped and counts as an empty result.
    if (EventWalk::kind(m) == od::json_type::string) {
      const std::string_view utf8 = EventWalk::stringOf(m);
      s.result = walk.textOf(utf8);
      s.resultUtf8 = QByteArray(utf8.data(), qsizetype(utf8.size()));
    } else {
      walk.skip(m, in);
      s.result.clear();
      s.resultUtf8.clear();
    }
  } else if (key.is<"begin_time">()) {
    s.beginTime = walk.integer(m, in);
  } else if (key.is<"time">()) {
    s.time = walk.integer(m, in);
  } else if (key.is<"words">()) {
    // Every element is a word; one that is not an object has no text and no times.
    s.words.clear();
    walk.elements(m, in, [&](od::value& w) { s.words.push_back(word(walk, w, in + 1)); });
  } else if (key.is<"stash_result">()) {
    s.stash.clear();
    walk.members(m, in, [&](const EventKey& k, od::value& t) {
      if (!k.is<"text">()) return false;
      s.stash = walk.text(t, in + 1);
      return true;
    });
  } else if (key.is<"speaker_id">()) {
    s.speakerId = walk.asText(m, in);
  } else if (key.is<"translate_result">()) {
    translations_.clear();
    walk.elements(m, in, [&](od::value& item) {
      Translation t;
      walk.members(item, in + 1, [&](const EventKey& k, od::value& v) {
        if (k.is<"text">()) {
          t.text = walk.text(v, in + 2);
        } else if (k.is<"partial">()) {
          t.partial = walk.boolean(v, in + 2);
        } else {
          return false;
        }
        return true;
      });
      translations_.push_back(std::move(t));
    });
  } else if (const int i = key.oneOf<"error_message", "ErrorMessage", "message", "Message">(); i >= 0) {
    // The index is the name's place in the list above, and that order is the priority pick()
    // follows: "ErrorMessage" goes to slot 1.
    failureMessages_[size_t(i)] = walk.asText(m, in);
  } else if (const int j = key.oneOf<"error_code", "ErrorCode", "code", "Code">(); j >= 0) {
    failureCodes_[size_t(j)] = walk.asText(m, in);
  } else {
    return false;
  }
  return true;
}

bool TingwuEventReader::handle(IntakeAccess& intake, SpeakerTag tag) {
  if (name_ == QLatin1String("TranscriptionResultChanged")) {
    partial(intake, tag);
  } else if (name_ == QLatin1String("SentenceEnd")) {
    intake.finalSentence(sentence_, tag);  // notifies on every way out
    // Returns here so that notify() below does not run a second time for the same sentence.
    return true;
  } else if (name_ == QLatin1String("ResultTranslated")) {
    translations(intake, tag);
  } else if (name_ == QLatin1String("TranscriptionStarted")) {
    intake.setStatus(QStringLiteral("tingwu: started"), std::nullopt);
  } else if (name_ == QLatin1String("TranscriptionCompleted")) {
    intake.setStatus(QStringLiteral("tingwu: completed"), std::nullopt);
  } else if (name_ == QLatin1String("TaskFailed")) {
    intake.setStatus(failureText(), tag);
  } else {
    return false;
  }
  intake.notify();
  return true;
}

void TingwuEventReader::partial(IntakeAccess& intake, SpeakerTag tag) {
  const QString& r = sentence_.result;
  ChannelLine& line = intake.line(tag);
  // An echo also wipes the partial already shown, so the other speakers' words do not stay on the
  // user's own line.
  if (tag == SpeakerTag::SelfSpeaker && intake.isEchoOfOthers(r)) {
    // the loudspeaker heard by the microphone
    line.partial.clear();
    line.partialLabel.reset();
    return;
  }
  const QString& p = line.partial;
  bool keep = false;
  // A result of "hello" (5) against a shown "hello world" (11) passes the length test, 7 <= 11,
  // and is kept out if the shown text contains it once both are normalized. "hello worl" (10)
  // gives 12 and replaces the partial at once. A result that normalizes to nothing must not count
  // as contained, since every string contains the empty one.
  if (r.size() + 2 <= p.size()) {
    const QString nr = transcript::_normalize(r);
    keep = !nr.isEmpty() && transcript::_normalize(p).contains(nr);
  }
  if (!keep) line.partial = r;
  // The label of the channel's newest segment wins; without one the event's speaker id is used,
  // and an absent id clears the label.
  if (auto label = intake.newestSegmentLabel(tag)) {
    line.partialLabel = label;
  } else {
    line.partialLabel = sentence_.speakerId;
  }
}

void TingwuEventReader::translations(IntakeAccess& intake, SpeakerTag tag) {
  for (const Translation& item : translations_) {
    if (item.text.isEmpty()) continue;
    // The channel has one slot for a partial translation, so the last of several stays; finals go
    // to the intake one by one.
    if (item.partial) {
      intake.line(tag).partialTranslation = item.text;
    } else {
      intake.finalTranslation(item.text, tag);
    }
  }
}

// Message "quota" with code "403" gives "task failed: quota (403)". The header's status text
// counts only when both are missing, and the bare status only when that is missing too: "400"
// gives "task failed: status 400".
QString TingwuEventReader::failureText() const {
  const QString m = pick(failureMessages_);
  const QString c = pick(failureCodes_);
  const QString s = pick(std::array{statusText_});
  const QString st = status_.value_or(QString());
  QStringList pieces;
  if (!m.isEmpty()) pieces << m;
  if (!c.isEmpty()) pieces << QLatin1Char('(') + c + QLatin1Char(')');
  if (m.isEmpty() && c.isEmpty() && !s.isEmpty()) pieces << s;
  if (m.isEmpty() && c.isEmpty() && s.isEmpty() && !st.isEmpty()) pieces << QStringLiteral("status ") + st;
  if (pieces.isEmpty()) return QStringLiteral("task failed");
  return QStringLiteral("task failed: ") + pieces.join(QLatin1Char(' '));
}

}  // namespace parlivo
