#include "transcript/transcript_intake.h"

#include <algorithm>

#include "async/clock.h"
#include "transcript/echo_memory.h"
#include "transcript/final_pipeline.h"
#include "transcript/sentence_numbers.h"
#include "transcript/speaker_labeller.h"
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

}  // namespace

TranscriptIntake::TranscriptIntake(EntryAccess& entries, LiveLines& lines, SentenceNumbers& numbers, EchoMemory& echo,
                                   SpeakerLabeller& labeller, FinalPipeline& pipeline, UsageRecord& usage, Clock& clock,
                                   AsrEventReaders readers)
    : entries_(entries),
      lines_(lines),
      numbers_(numbers),
      echo_(echo),
      labeller_(labeller),
      pipeline_(pipeline),
      usage_(usage),
      clock_(clock),
      reader_(std::move(readers)) {}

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
  if (!reader_.read(trimmed)) {
    handlePlainFinal(fromUtf8(trimmed), tag);
    return;
  }
  handleObject(tag);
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

void TranscriptIntake::handleObject(SpeakerTag tag) {
  if (lines_.statusTag == tag) lines_.clearStatus();
  for (const auto& r : reader_.readers())
    if (r->handle(*this, tag)) return;
  entries_.notify();
}

void TranscriptIntake::setStatus(const QString& text, std::optional<SpeakerTag> tag) {
  lines_.status = text;
  if (tag) lines_.statusTag = tag;
}

void TranscriptIntake::notify() { entries_.notify(); }

ChannelLine& TranscriptIntake::line(SpeakerTag tag) { return lines_[tag]; }

bool TranscriptIntake::isEchoOfOthers(const QString& partial) { return echo_.isEcho(partial) || echo_.isBleed(); }

std::optional<QString> TranscriptIntake::newestSegmentLabel(SpeakerTag tag) const {
  return labeller_.newestSegmentLabel(tag);
}

void TranscriptIntake::finalSentence(const FinalSentence& sentence, SpeakerTag tag) {
  pipeline_.sentenceEnd(sentence, tag);
}

void TranscriptIntake::finalTranslation(const QString& text, SpeakerTag tag) {
  EntryRef target;
  auto& owed = lines_[tag].awaitingTranslation;
  if (!owed.empty()) {
    // The translation of the oldest sentence still owed one: it goes where that sentence went,
    // or nowhere when the sentence was dropped or its entry is gone.
    target = owed.front().lock();
    owed.pop_front();
    if (!entries_.contains(target)) return;
  } else {
    const std::vector<EntryRef>& all = entries_.entries();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)->speaker == tag && (*it)->isSpeech()) {
        target = *it;
        break;
      }
    }
    if (!target) return;
  }
  target->translation = text;
  entries_.refreshRow(target);
  entries_.persist(target);
}

void TranscriptIntake::addUsage(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output) {
  if (usage_.add(tag, seconds, input, output)) entries_.notify();
}

void TranscriptIntake::commitUsage(SpeakerTag tag) {
  if (usage_.commit(tag)) entries_.notify();
}

qint64 TranscriptIntake::sessionTimeNow(SpeakerTag tag) const {
  if (lines_.clockAnchorMs) return std::max<qint64>(0, *lines_.clockAnchorMs + clock_.monotonicMs() - lines_.clockAnchorMono);
  const ChannelLine& line = lines_[tag];
  return std::max<qint64>(0, line.clockOffset.value_or(0) + clock_.monotonicMs() - line.taskStartedMono);
}

}  // namespace parlivo
