#include "transcript/transcript_intake.h"

#include <QStringList>
#include <algorithm>

#include "async/clock.h"
#include "parlivo/log.h"
#include "transcript/echo_memory.h"
#include "transcript/final_pipeline.h"
#include "transcript/sentence_numbers.h"
#include "transcript/speaker_labeller.h"
#include "transcript/transcript_text.h"
#include "transcript/usage_record.h"

namespace parlivo {

namespace {

// The length of the white space (as QChar::isSpace sees it) that UTF-8 `p` begins with, or 0.
// No code point beyond three bytes is white space.
qsizetype spaceAt(const uchar* p, qsizetype n) {
  if (n >= 1 && p[0] < 0x80) return QChar::isSpace(p[0]) ? 1 : 0;
  if (n >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80)
    return QChar::isSpace(char32_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F))) ? 2 : 0;
  if (n >= 3 && (p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const char32_t c = char32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
    return c >= 0x800 && !QChar::isSurrogate(c) && QChar::isSpace(c) ? 3 : 0;
  }
  return 0;
}

// UTF-8 without the white space at either end that QString::trimmed would take away.
QByteArrayView trimmedUtf8(QByteArrayView s) {
  const auto* p = reinterpret_cast<const uchar*>(s.data());
  qsizetype begin = 0, end = s.size();
  while (begin < end) {
    const qsizetype k = spaceAt(p + begin, end - begin);
    if (k == 0) break;
    begin += k;
  }
  while (end > begin) {
    qsizetype k = 0;
    for (qsizetype w = 1; w <= 3 && w <= end - begin && k == 0; ++w)
      if (spaceAt(p + end - w, w) == w) k = w;
    if (k == 0) break;
    end -= k;
  }
  return s.sliced(begin, end - begin);
}

QString fromUtf8(QByteArrayView s) { return QString::fromUtf8(s.data(), s.size()); }

// The first of the values whose text, trimmed, is not empty.
template <size_t N>
QString pick(const std::array<std::optional<QString>, N>& values) {
  for (const auto& value : values) {
    const QString v = value.value_or(QString()).trimmed();
    if (!v.isEmpty()) return v;
  }
  return {};
}

// A number of decimal digits at the start of `s`, with what follows it.
std::optional<qint64> leadingNumber(QByteArrayView& s) {
  qint64 v = 0;
  qsizetype i = 0;
  while (i < s.size() && i < 15 && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i == 0) return std::nullopt;
  s = s.sliced(i);
  return v;
}

// The core's clock notice "[stream] task time T ms is session time S ms": (T, S).
std::optional<std::pair<qint64, qint64>> clockNotice(QByteArrayView s) {
  static constexpr QByteArrayView kStart("[stream] task time ");
  static constexpr QByteArrayView kMiddle(" ms is session time ");
  static constexpr QByteArrayView kEnd(" ms");
  if (!s.startsWith(kStart)) return std::nullopt;
  s = s.sliced(kStart.size());
  const std::optional<qint64> task = leadingNumber(s);
  if (!task || !s.startsWith(kMiddle)) return std::nullopt;
  s = s.sliced(kMiddle.size());
  const std::optional<qint64> session = leadingNumber(s);
  if (!session || s != kEnd) return std::nullopt;
  return std::pair{*task, *session};
}

QString taskFailedText(const ProviderEvent& event) {
  const QString m = pick(event.payload.failureMessages);
  const QString c = pick(event.payload.failureCodes);
  const QString s = pick(std::array{event.header.statusText});
  const QString st = event.header.status.value_or(QString());
  QStringList pieces;
  if (!m.isEmpty()) pieces << m;
  if (!c.isEmpty()) pieces << QLatin1Char('(') + c + QLatin1Char(')');
  if (m.isEmpty() && c.isEmpty() && !s.isEmpty()) pieces << s;
  if (m.isEmpty() && c.isEmpty() && s.isEmpty() && !st.isEmpty()) pieces << QStringLiteral("status ") + st;
  if (pieces.isEmpty()) return QStringLiteral("task failed");
  return QStringLiteral("task failed: ") + pieces.join(QLatin1Char(' '));
}

}  // namespace

TranscriptIntake::TranscriptIntake(EntryAccess& entries, LiveLines& lines, SentenceNumbers& numbers, EchoMemory& echo,
                                   SpeakerLabeller& labeller, FinalPipeline& pipeline, UsageRecord& usage, Clock& clock)
    : entries_(entries),
      lines_(lines),
      numbers_(numbers),
      echo_(echo),
      labeller_(labeller),
      pipeline_(pipeline),
      usage_(usage),
      clock_(clock) {}

void TranscriptIntake::handle(const QByteArray& line, SpeakerTag tag) {
  const QByteArrayView trimmed = trimmedUtf8(line);
  if (trimmed.isEmpty()) return;
  if (trimmed.front() == '[') {
    // Where the channel's task stands on the session clock: the times it reports are moved
    // there. Not a status: nothing shows it.
    if (const auto notice = clockNotice(trimmed)) {
      lines_[tag].clockOffset = notice->second - notice->first;
      return;
    }
    lines_.status = fromUtf8(trimmed);
    lines_.statusTag = tag;
    entries_.notify();
    return;
  }
  const ProviderEvent* event = reader_.read(trimmed);
  if (!event) {
    handlePlainFinal(fromUtf8(trimmed), tag);
    return;
  }
  handleObject(*event, tag);
}

void TranscriptIntake::handlePlainFinal(const QString& text, SpeakerTag tag) {
  // The generic provider's answer: a final without times, label or echo and duplicate tests,
  // stored at the session time it arrived.
  auto e = std::make_shared<TranscriptEntry>();
  e->speaker = tag;
  e->seq = numbers_.takeSpecialSeq(tag);
  e->text = text;
  e->isFinal = true;
  e->createdAt = clock_.nowEpochMs();
  e->endMs = sessionTimeNow(tag);
  entries_.append(e);
  entries_.persist(e);
  entries_.notify();
}

void TranscriptIntake::handleObject(const ProviderEvent& event, SpeakerTag tag) {
  if (lines_.statusTag == tag) lines_.clearStatus();
  if (event.header.event) {
    _handleQwenEvent(*event.header.event, event, tag);
    return;
  }
  const QString& name = event.header.name;
  if (name == QLatin1String("TranscriptionResultChanged")) {
    handleTingwuPartial(event, tag);
  } else if (name == QLatin1String("SentenceEnd")) {
    pipeline_.sentenceEnd(event.payload.sentence, tag);  // notifies on every way out
    return;
  } else if (name == QLatin1String("ResultTranslated")) {
    _applyTranslation(event, tag);
  } else if (name == QLatin1String("TranscriptionStarted")) {
    lines_.status = QStringLiteral("tingwu: started");
  } else if (name == QLatin1String("TranscriptionCompleted")) {
    lines_.status = QStringLiteral("tingwu: completed");
  } else if (name == QLatin1String("TaskFailed")) {
    lines_.status = taskFailedText(event);
    lines_.statusTag = tag;
  }
  entries_.notify();
}

void TranscriptIntake::handleTingwuPartial(const ProviderEvent& event, SpeakerTag tag) {
  const QString& r = event.payload.sentence.result;
  ChannelLine& line = lines_[tag];
  if (tag == SpeakerTag::SelfSpeaker && (echo_.isEcho(r) || echo_.isBleed())) {
    // the loudspeaker heard by the microphone
    line.partial.clear();
    line.partialLabel.reset();
    return;
  }
  const QString& p = line.partial;
  bool keep = false;
  if (r.size() + 2 <= p.size()) {
    const QString nr = transcript::_normalize(r);
    keep = !nr.isEmpty() && transcript::_normalize(p).contains(nr);
  }
  if (!keep) line.partial = r;
  if (auto label = labeller_.newestSegmentLabel(tag)) {
    line.partialLabel = label;
  } else {
    line.partialLabel = event.payload.sentence.speakerId;
  }
}

void TranscriptIntake::_applyTranslation(const ProviderEvent& event, SpeakerTag tag) {
  ChannelLine& line = lines_[tag];
  for (const ProviderEvent::Payload::Translation& item : event.payload.translations) {
    const QString& t = item.text;
    if (t.isEmpty()) continue;
    if (item.partial) {
      line.partialTranslation = t;
      continue;
    }
    EntryRef target;
    auto& owed = line.awaitingTranslation;
    if (!owed.empty()) {
      // The translation of the oldest sentence still owed one: it goes where that sentence went,
      // or nowhere when the sentence was dropped or its entry is gone.
      target = owed.front().lock();
      owed.pop_front();
      if (!entries_.contains(target)) continue;
    } else {
      const std::vector<EntryRef>& all = entries_.entries();
      for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if ((*it)->speaker == tag && (*it)->isSpeech()) {
          target = *it;
          break;
        }
      }
      if (!target) continue;
    }
    target->translation = t;
    entries_.refreshRow(target);
    entries_.persist(target);
  }
}

void TranscriptIntake::_handleQwenEvent(const QString& name, const ProviderEvent& event, SpeakerTag tag) {
  const QString error = event.header.errorMessage.value_or(QString());
  if (name != QLatin1String("result-generated"))
    logLine(QStringLiteral("[qwen] ") + loggedText(name) + QLatin1Char(' ') + loggedText(error));
  if (name == QLatin1String("task-started")) _commitUsage(tag);
  if (const auto& usage = event.payload.usage) _addUsage(tag, usage->seconds, usage->input, usage->output);
  if (name == QLatin1String("task-started")) {
    lines_.status = QStringLiteral("qwen: started");
    lines_.statusTag = tag;
    entries_.notify();
  } else if (name == QLatin1String("task-finished")) {
    _commitUsage(tag);
    lines_.status = QStringLiteral("qwen: finished");
    lines_.statusTag = tag;
    entries_.notify();
  } else if (name == QLatin1String("task-failed")) {
    lines_.status = QStringLiteral("qwen: ") + (error.isEmpty() ? QStringLiteral("failed") : error);
    lines_.statusTag = tag;
    entries_.notify();
  } else if (name == QLatin1String("result-generated")) {
    handleQwenSentence(event, tag);
  }
}

void TranscriptIntake::handleQwenSentence(const ProviderEvent& event, SpeakerTag tag) {
  const auto& sentence = event.payload.qwenSentence;
  if (!sentence) return;
  const QString text = sentence->text.trimmed();
  if (text.isEmpty()) return;
  const qint64 b = sentence->beginTime;
  const qint64 e = sentence->endTime;
  if (e > 0) {
    // A final: the steps of a Tingwu "SentenceEnd" whose payload holds this text, these times
    // and the sentence's words (of objects only) with their own times.
    FinalSentence f;
    f.result = text;
    f.beginTime = b;
    f.time = e;
    f.words = sentence->words;
    pipeline_.sentenceEnd(f, tag);
    return;
  }
  // A partial only grows; it gets no echo test.
  ChannelLine& line = lines_[tag];
  if (text.size() < line.partial.size()) return;
  line.partial = text;
  line.partialLabel = labeller_.newestSegmentLabel(tag);
  entries_.notify();
}

void TranscriptIntake::_addUsage(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output) {
  if (usage_.add(tag, seconds, input, output)) entries_.notify();
}

void TranscriptIntake::_commitUsage(SpeakerTag tag) {
  if (usage_.commit(tag)) entries_.notify();
}

qint64 TranscriptIntake::sessionTimeNow(SpeakerTag tag) const {
  if (lines_.clockAnchorMs) return std::max<qint64>(0, *lines_.clockAnchorMs + clock_.monotonicMs() - lines_.clockAnchorMono);
  const ChannelLine& line = lines_[tag];
  return std::max<qint64>(0, line.clockOffset.value_or(0) + clock_.monotonicMs() - line.taskStartedMono);
}

}  // namespace parlivo
