// The intake of recognition lines: status lines, plain finals of the generic provider, Tingwu
// events (header "name") and Qwen events (header "event").
#include <QStringList>

#include "async/clock.h"
#include "common/log.h"
#include "transcript/json_fields.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

using namespace json_fields;

namespace {

// The first of the keys whose value, as trimmed text, is not empty.
QString pick(const Value& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const QString v = asText(map[key]).value_or(QString()).trimmed();
    if (!v.isEmpty()) return v;
  }
  return {};
}

QString taskFailedText(const Value& header, const Value& payload) {
  const QString m = pick(payload, {"error_message", "ErrorMessage", "message", "Message"});
  const QString c = pick(payload, {"error_code", "ErrorCode", "code", "Code"});
  const QString s = pick(header, {"status_text"});
  const QString st = asText(header["status"]).value_or(QString());
  QStringList pieces;
  if (!m.isEmpty()) pieces << m;
  if (!c.isEmpty()) pieces << QLatin1Char('(') + c + QLatin1Char(')');
  if (m.isEmpty() && c.isEmpty() && !s.isEmpty()) pieces << s;
  if (m.isEmpty() && c.isEmpty() && s.isEmpty() && !st.isEmpty()) pieces << QStringLiteral("status ") + st;
  if (pieces.isEmpty()) return QStringLiteral("task failed");
  return QStringLiteral("task failed: ") + pieces.join(QLatin1Char(' '));
}

}  // namespace

void TranscriptController::handle(const QString& line, SpeakerTag tag) {
  const QString trimmed = line.trimmed();
  if (trimmed.isEmpty()) return;
  if (trimmed.startsWith(QLatin1Char('['))) {
    status_ = trimmed;
    statusTag_ = tag;
    notify();
    return;
  }
  const event_json::Document doc(trimmed);
  if (!doc.root().isObject()) {
    handlePlainFinal(trimmed, tag);
    return;
  }
  handleObject(doc.root(), tag);
}

void TranscriptController::handlePlainFinal(const QString& text, SpeakerTag tag) {
  // The generic provider's answer: a final without times, label or echo and duplicate tests,
  // stored at the session time it arrived.
  EntryRef e = newEntry(tag, takeSpecialSeq(tag));
  e->text = text;
  e->isFinal = true;
  e->createdAt = clock_.nowEpochMs();
  e->endMs = sessionTimeNow(tag);
  append(e);
  _persist(e);
  notify();
}

// The payload of a Tingwu "SentenceEnd".
const TranscriptController::FinalSentence& TranscriptController::tingwuFinal(const Value& payload) {
  FinalSentence& f = finalScratch_;
  f.words.clear();
  f.result = textAt(payload, "result");
  f.beginTime = integerAt(payload, "begin_time");
  f.time = integerAt(payload, "time");
  const Value words = payload["words"];
  if (words.isArray()) {
    for (Value w = words.first(); w.exists(); w = w.next()) {
      // One pass over the word's members (the last of a name wins, as in a lookup).
      FinalSentence::Word word;
      for (Value m = w.first(); m.exists() && w.isObject(); m = m.next()) {
        if (m.nameIs("text")) {
          word.hasText = !m.textIsEmpty();
        } else if (m.nameIs("startTime")) {
          word.startTime = m.integer();
        } else if (m.nameIs("endTime")) {
          word.endTime = m.integer();
        }
      }
      f.words.push_back(word);
    }
  }
  f.stash = textAt(objectAt(payload, "stash_result"), "text");
  f.speakerId = asText(payload["speaker_id"]);
  return f;
}

void TranscriptController::handleObject(const Value& object, SpeakerTag tag) {
  if (statusTag_ == tag) {
    status_.reset();
    statusTag_.reset();
  }
  const Value header = objectAt(object, "header");
  if (const auto event = asText(header["event"])) {
    _handleQwenEvent(*event, object, tag);
    return;
  }
  const QString name = textAt(header, "name");
  const Value payload = objectAt(object, "payload");  // absent reads as an empty object

  if (name == QLatin1String("TranscriptionResultChanged")) {
    handleTingwuPartial(payload, tag);
  } else if (name == QLatin1String("SentenceEnd")) {
    sentenceEnd(tingwuFinal(payload), tag);  // notifies on every way out
    return;
  } else if (name == QLatin1String("ResultTranslated")) {
    _applyTranslation(payload, tag);
  } else if (name == QLatin1String("TranscriptionStarted")) {
    status_ = QStringLiteral("tingwu: started");
  } else if (name == QLatin1String("TranscriptionCompleted")) {
    status_ = QStringLiteral("tingwu: completed");
  } else if (name == QLatin1String("TaskFailed")) {
    status_ = taskFailedText(header, payload);
    statusTag_ = tag;
  }
  notify();
}

std::optional<QString> TranscriptController::newestSegmentLabel(SpeakerTag tag) const {
  for (auto it = diarSegments_.rbegin(); it != diarSegments_.rend(); ++it)
    if (it->tag == tag) return it->label;
  return std::nullopt;
}

void TranscriptController::handleTingwuPartial(const Value& payload, SpeakerTag tag) {
  const QString r = textAt(payload, "result");
  if (tag == SpeakerTag::SelfSpeaker && (_isEcho(r) || _isBleed())) {
    // the loudspeaker heard by the microphone
    partials_[tag].clear();
    partialLabels_[tag].reset();
    return;
  }
  const QString& p = partials_[tag];
  bool keep = false;
  if (r.size() + 2 <= p.size()) {
    const QString nr = transcript::_normalize(r);
    keep = !nr.isEmpty() && transcript::_normalize(p).contains(nr);
  }
  if (!keep) partials_[tag] = r;
  if (auto label = newestSegmentLabel(tag)) {
    partialLabels_[tag] = label;
  } else {
    partialLabels_[tag] = asText(payload["speaker_id"]);
  }
}

void TranscriptController::_applyTranslation(const Value& payload, SpeakerTag tag) {
  const Value list = payload["translate_result"];
  if (!list.isArray()) return;
  for (Value item = list.first(); item.exists(); item = item.next()) {
    const QString t = textAt(item, "text");
    if (t.isEmpty()) continue;
    if (item["partial"].boolean()) {
      partialTranslations_[tag] = t;
      continue;
    }
    EntryRef target;
    auto& owed = awaitingTranslation_[tag];
    if (!owed.empty()) {
      // The translation of the oldest sentence still owed one: it goes where that sentence went,
      // or nowhere when the sentence was dropped or its entry is gone.
      target = owed.front().lock();
      owed.pop_front();
      if (!contains(target)) continue;
    } else {
      for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if ((*it)->speaker == tag && (*it)->isSpeech()) {
          target = *it;
          break;
        }
      }
      if (!target) continue;
    }
    target->translation = t;
    refreshRow(target);
    _persist(target);
  }
}

void TranscriptController::_handleQwenEvent(const QString& event, const Value& object, SpeakerTag tag) {
  const Value header = objectAt(object, "header");
  const QString error = asText(header["error_message"]).value_or(QString());
  if (event != QLatin1String("result-generated")) logLine(QStringLiteral("[qwen] ") + event + QLatin1Char(' ') + error);
  if (event == QLatin1String("task-started")) _commitUsage(tag);
  const Value payload = objectAt(object, "payload");
  if (const Value usage = objectAt(payload, "usage"); usage.exists()) {
    _addUsage(tag, integerAt(usage, "duration"), integerAt(usage, "input_tokens"), integerAt(usage, "output_tokens"));
  }
  if (event == QLatin1String("task-started")) {
    status_ = QStringLiteral("qwen: started");
    statusTag_ = tag;
    notify();
  } else if (event == QLatin1String("task-finished")) {
    _commitUsage(tag);
    status_ = QStringLiteral("qwen: finished");
    statusTag_ = tag;
    notify();
  } else if (event == QLatin1String("task-failed")) {
    status_ = QStringLiteral("qwen: ") + (error.isEmpty() ? QStringLiteral("failed") : error);
    statusTag_ = tag;
    notify();
  } else if (event == QLatin1String("result-generated")) {
    handleQwenSentence(payload, tag);
  }
}

void TranscriptController::handleQwenSentence(const Value& payload, SpeakerTag tag) {
  const Value sentence = objectAt(objectAt(payload, "output"), "sentence");
  if (!sentence.exists()) return;
  const QString text = textAt(sentence, "text").trimmed();
  if (text.isEmpty()) return;
  const qint64 b = integerAt(sentence, "begin_time");
  const qint64 e = integerAt(sentence, "end_time");
  if (e > 0) {
    // A final: the steps of a Tingwu "SentenceEnd" whose payload holds this text, these times
    // and the sentence's words (of objects only) with their own times.
    FinalSentence f;
    f.result = text;
    f.beginTime = b;
    f.time = e;
    const Value words = sentence["words"];
    if (words.isArray()) {
      for (Value w = words.first(); w.exists(); w = w.next()) {
        if (!w.isObject()) continue;
        f.words.push_back({!w["text"].textIsEmpty(), integerAt(w, "begin_time"), integerAt(w, "end_time")});
      }
    }
    sentenceEnd(f, tag);
    return;
  }
  // A partial only grows; it gets no echo test.
  if (text.size() < partials_[tag].size()) return;
  partials_[tag] = text;
  partialLabels_[tag] = newestSegmentLabel(tag);
  notify();
}

void TranscriptController::_addUsage(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output) {
  if (usage_.add(tag, seconds, input, output)) notify();
}

void TranscriptController::_commitUsage(SpeakerTag tag) {
  if (usage_.commit(tag)) notify();
}

}  // namespace parlivo
