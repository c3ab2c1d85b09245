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
QString pick(const json* map, std::initializer_list<const char*> keys) {
  if (!map) return {};
  for (const char* key : keys) {
    const QString v = asText(member(*map, key)).value_or(QString()).trimmed();
    if (!v.isEmpty()) return v;
  }
  return {};
}

QString taskFailedText(const json* header, const json& payload) {
  const QString m = pick(&payload, {"error_message", "ErrorMessage", "message", "Message"});
  const QString c = pick(&payload, {"error_code", "ErrorCode", "code", "Code"});
  const QString s = pick(header, {"status_text"});
  const QString st = header ? asText(member(*header, "status")).value_or(QString()) : QString();
  QStringList pieces;
  if (!m.isEmpty()) pieces << m;
  if (!c.isEmpty()) pieces << QLatin1Char('(') + c + QLatin1Char(')');
  if (m.isEmpty() && c.isEmpty() && !s.isEmpty()) pieces << s;
  if (m.isEmpty() && c.isEmpty() && s.isEmpty() && !st.isEmpty()) pieces << QStringLiteral("status ") + st;
  if (pieces.isEmpty()) return QStringLiteral("task failed");
  return QStringLiteral("task failed: ") + pieces.join(QLatin1Char(' '));
}

const json& emptyObject() {
  static const json empty = json::object();
  return empty;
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
  const QByteArray utf8 = trimmed.toUtf8();
  const json object = json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    handlePlainFinal(trimmed, tag);
    return;
  }
  handleObject(object, tag);
}

void TranscriptController::handlePlainFinal(const QString& text, SpeakerTag tag) {
  // The generic provider's answer: a final without times, label or echo and duplicate tests,
  // stored at the session time it arrived.
  EntryRef e = newEntry(tag, nextSpecialSeq_[tag]++);
  e->text = text;
  e->isFinal = true;
  e->createdAt = clock_.nowEpochMs();
  e->endMs = sessionTimeNow(tag);
  append(e);
  _persist(e);
  notify();
}

void TranscriptController::handleObject(const json& object, SpeakerTag tag) {
  if (statusTag_ == tag) {
    status_.reset();
    statusTag_.reset();
  }
  const json* header = objectAt(object, "header");
  if (header) {
    const json* event = member(*header, "event");
    if (event && !event->is_null()) {
      _handleQwenEvent(asText(event).value_or(QString()), object, tag);
      return;
    }
  }
  const QString name = header ? textAt(*header, "name") : QString();
  const json* payloadPtr = objectAt(object, "payload");
  const json& payload = payloadPtr ? *payloadPtr : emptyObject();

  if (name == QLatin1String("TranscriptionResultChanged")) {
    handleTingwuPartial(payload, tag);
  } else if (name == QLatin1String("SentenceEnd")) {
    sentenceEnd(payload, tag);  // notifies on every way out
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

void TranscriptController::handleTingwuPartial(const json& payload, SpeakerTag tag) {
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
    partialLabels_[tag] = asText(member(payload, "speaker_id"));
  }
}

void TranscriptController::_applyTranslation(const json& payload, SpeakerTag tag) {
  const json* list = member(payload, "translate_result");
  if (!list || !list->is_array()) return;
  for (const json& item : *list) {
    const QString t = textAt(item, "text");
    if (t.isEmpty()) continue;
    const json* partial = member(item, "partial");
    if (partial && partial->is_boolean() && partial->get<bool>()) {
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

void TranscriptController::_handleQwenEvent(const QString& event, const json& object, SpeakerTag tag) {
  const json* header = objectAt(object, "header");
  const QString error = header ? asText(member(*header, "error_message")).value_or(QString()) : QString();
  if (event != QLatin1String("result-generated")) logLine(QStringLiteral("[qwen] ") + event + QLatin1Char(' ') + error);
  if (event == QLatin1String("task-started")) _commitUsage(tag);
  const json* payload = objectAt(object, "payload");
  if (payload) {
    if (const json* usage = objectAt(*payload, "usage")) {
      _addUsage(tag, integerAt(*usage, "duration"), integerAt(*usage, "input_tokens"),
                integerAt(*usage, "output_tokens"));
    }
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
    handleQwenSentence(payload ? *payload : emptyObject(), tag);
  }
}

void TranscriptController::handleQwenSentence(const json& payload, SpeakerTag tag) {
  const json* output = objectAt(payload, "output");
  const json* sentence = output ? objectAt(*output, "sentence") : nullptr;
  if (!sentence) return;
  const QString text = textAt(*sentence, "text").trimmed();
  if (text.isEmpty()) return;
  const qint64 b = integerAt(*sentence, "begin_time");
  const qint64 e = integerAt(*sentence, "end_time");
  if (e > 0) {
    // A final: the same steps as a Tingwu "SentenceEnd" with this payload.
    json words = json::array();
    if (const json* list = member(*sentence, "words"); list && list->is_array()) {
      for (const json& w : *list) {
        if (!w.is_object()) continue;
        json word = json::object();
        word["text"] = w.value("text", json());
        word["startTime"] = w.value("begin_time", json());
        word["endTime"] = w.value("end_time", json());
        words.push_back(std::move(word));
      }
    }
    json line = json::object();
    line["header"] = json::object();
    line["header"]["name"] = "SentenceEnd";
    json& p = line["payload"];
    p = json::object();
    p["result"] = text.toStdString();
    p["begin_time"] = b;
    p["time"] = e;
    p["words"] = std::move(words);
    handleObject(line, tag);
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
