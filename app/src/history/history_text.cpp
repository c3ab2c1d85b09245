/*
 * Reads the kind, speaker and parts of a row out of its stored text, and formats times, token
 * counts, usage and export names for display. A line-kind prefix outranks the stored speaker
 * fields. _readUsage fills a UsageFigures from JSON, keeping the fall-back values for what it
 * cannot read, and _usageLine picks the wording from those figures. The functions share no
 * changing state and may be called in any order.
 */
#include "history/history_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/counts.h"
#include "common/json_nesting.h"
#include "transcript/stored_line.h"

namespace parlivo::history {
namespace {

using Json = nlohmann::json;

// Pads to two digits but never cuts, so 125 minutes stay "125".
QString twoDigits(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// Whole number of a JSON number, cut toward zero; none for anything else.
// Past the range of a 64-bit count, the nearest end of it.
std::optional<qint64> whole(const Json& v) {
  // Unsigned comes first because is_number_integer is also true for unsigned values, and reading a
  // huge one as qint64 would wrap to a negative number.
  if (v.is_number_unsigned()) return qint64(std::min<quint64>(v.get<quint64>(), std::numeric_limits<qint64>::max()));
  if (v.is_number_integer()) return v.get<qint64>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return countOf(d);
  }
  return std::nullopt;
}

}  // namespace

// A set path doubles as the test for a screenshot row. Only the first newline separates, so
// "a.png\nx\ny" after the prefix gives the path "a.png" and the text "x\ny".
ShotParts _shotParts(const QString& text) {
  if (!text.startsWith(stored_line::kScreenshot)) return {std::nullopt, text};
  const QString rest = text.mid(stored_line::kScreenshot.size());
  const qsizetype nl = rest.indexOf(u'\n');
  if (nl < 0) return {rest, QString()};
  return {rest.left(nl), rest.mid(nl + 1)};
}

QString _displayText(const QString& text) {
  // Returns at the first match, so a second prefix behind it stays in the text. The screenshot
  // prefix is not in this list; _shotParts handles it.
  for (const QString* prefix : {&stored_line::kAsk, &stored_line::kAnswer, &stored_line::kNote, &stored_line::kSegment})
    if (text.startsWith(*prefix)) return text.mid(prefix->size());
  return text;
}

QString _lineSpeaker(const HistoryRow& row) {
  // Screenshots, questions, answers and notes are filed under their kind, never under a
  // participant; a speaker stored with one (by an older build) is not theirs.
  const QString& text = row.original;
  if (text.startsWith(stored_line::kScreenshot)) return QStringLiteral("截图");
  if (text.startsWith(stored_line::kAsk)) return QStringLiteral("提问");
  if (text.startsWith(stored_line::kAnswer)) return QStringLiteral("AI");
  if (text.startsWith(stored_line::kNote)) return QStringLiteral("笔记");
  // A segment marker is not speech either.
  if (text.startsWith(stored_line::kSegment))
    return row.source == SpeakerTag::SelfSpeaker ? QStringLiteral("我") : QStringLiteral("对方");
  if (row.speakerName && !row.speakerName->isEmpty()) return *row.speakerName;
  // localLabel wins whenever it is set; speakerId is not tried after it, even if the label has
  // neither prefix below.
  const std::optional<QString>& label = row.localLabel ? row.localLabel : row.speakerId;
  if (label) {
    // Both "spk-2" and "ospk-2" become "发言人 2". Any other label falls through to the side given by
    // the source.
    for (const QLatin1String prefix : {QLatin1String("spk-"), QLatin1String("ospk-")})
      if (label->startsWith(prefix)) return QStringLiteral("发言人 ") + label->mid(prefix.size());
  }
  return row.source == SpeakerTag::SelfSpeaker ? QStringLiteral("我") : QStringLiteral("对方");
}

QString _clock(qint64 ms) {
  // Rounding before the split keeps the seconds below 60: 59,500 ms becomes 60 s and reads 01:00.
  const qint64 seconds = std::llround(double(ms) / 1000.0);
  return twoDigits(seconds / 60) + u':' + twoDigits(seconds % 60);
}

QString _stamp(qint64 epochMs) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(epochMs).toLocalTime();
  const QDate d = t.date();
  const QTime h = t.time();
  return QString::number(d.year()) + u'-' + twoDigits(d.month()) + u'-' + twoDigits(d.day()) + u' ' +
         twoDigits(h.hour()) + u':' + twoDigits(h.minute());
}

QString _compactTokens(qint64 n) {
  if (n < 10000) return QString::number(n);
  // 12,345 gives "1.2 万" and exactly 10,000 gives "1.0 万".
  return QString::number(double(n) / 10000.0, 'f', 1) + QStringLiteral(" 万");
}

// An empty text still returns the bare marker, so a caller that wants to skip such rows has to
// test beforehand.
QString _shotContent(const QString& recognisedText) {
  return QStringLiteral("（截图）") + _displayText(recognisedText);
}

bool _isSegmentMarker(const HistoryRow& row) { return row.original.startsWith(stored_line::kSegment); }

UsageFigures _readUsage(const std::optional<QString>& stored, qint64 fallbackSeconds) {
  UsageFigures usage;
  // Set first so that each early return below hands back the fall-back duration; only a readable
  // "s" replaces it.
  usage.seconds = fallbackSeconds;
  if (!stored) return usage;
  Json record;
  try {
    const std::string text = stored->toStdString();
    // Stays ahead of the parse and inside the try, so an exception from either one ends in the
    // fall-back figures.
    requireJsonNesting(text);
    record = Json::parse(text);
  } catch (const std::exception&) {
    return usage;
  }
  if (!record.is_object()) return usage;
  // Members in order; the first one that cannot be read ends the reading.
  // A member holding null counts as absent.
  if (auto s = record.find("s"); s != record.end() && !s->is_null()) {
    const auto v = whole(*s);
    if (!v) return usage;
    usage.seconds = *v;
  }
  // {"s": 90, "in": 1200, "out": "x"} ends here with 90 seconds, input 1200, output 0 and suspect
  // false.
  for (auto [key, field] : {std::pair{"in", &usage.input}, std::pair{"out", &usage.output}}) {
    if (auto m = record.find(key); m != record.end() && !m->is_null()) {
      const auto v = whole(*m);
      if (!v) return usage;
      *field = *v;
    }
  }
  const auto suspect = record.find("suspect");
  // The type test guards get<bool>, which throws on other types, and the try block is already
  // closed.
  usage.suspect = suspect != record.end() && suspect->is_boolean() && suspect->get<bool>();
  return usage;
}

std::optional<QString> _usageLine(const UsageFigures& u) {
  if (u.seconds <= 0 && u.input == 0 && u.output == 0) return std::nullopt;
  const double minutes = double(u.seconds) / 60.0;
  // 90 seconds read "1.5" and 600 seconds read "10".
  const QString minutesText = QString::number(minutes, 'f', minutes >= 10 ? 0 : 1);
  // Derived from the duration at a fixed rate, not measured: 3600 seconds give 110.
  const QString traffic = QString::number(double(u.seconds) * 32000.0 / 1024.0 / 1024.0, 'f', 0);
  const QString head = QStringLiteral("本场用量：") + minutesText + QStringLiteral(" 分钟");
  const QString tokens = QStringLiteral(" · 输入 ") + _compactTokens(u.input) + QStringLiteral(" Token · 输出 ") +
                         _compactTokens(u.output) + QStringLiteral(" Token");
  // Checked before the other forms, so suspect figures never lead to a traffic or cost estimate.
  if (u.suspect) return head + tokens + QStringLiteral(" · ⚠ 用量异常（超出录制时长），请核对");
  if (u.input < 1) return head + QStringLiteral(" · 流量约 ") + traffic + QStringLiteral(" MB");
  // 1,200,000 input and 200,000 output tokens give 7.2 + 0.9, shown as 8.10. Below 0.01 a third
  // decimal keeps small sums visible: 1000 input tokens alone show 0.006.
  const double cost = double(u.input) / 1'000'000.0 * 6.0 + double(u.output) / 1'000'000.0 * 4.5;
  return head + tokens + QStringLiteral(" · 流量 ") + traffic + QStringLiteral(" MB · 预估 ¥") +
         QString::number(cost, 'f', cost >= 0.01 ? 2 : 3);
}

QString _exportFileName(const QString& title, const QDateTime& localNow) {
  QString name = title;
  for (QChar& c : name)
    if (QStringView(u"\\/:*?\"<>|").contains(c)) c = u'_';
  const QString tail = u'-' + localNow.toString(QStringLiteral("yyyyMMdd-HHmm")) + kMarkdownExtension;
  // The tail is never shortened. With its usual 17 bytes, 238 remain for the title, which is 79
  // Chinese characters of 3 bytes each.
  const qsizetype room = kMaxFileNameBytes - tail.toUtf8().size();
  if (name.toUtf8().size() > room) {
    qsizetype bytes = 0;
    qsizetype cut = 0;
    while (cut < name.size()) {
      // A surrogate pair is measured and kept or dropped as one, so the cut cannot leave half a
      // character.
      const bool pair = name[cut].isHighSurrogate() && cut + 1 < name.size() && name[cut + 1].isLowSurrogate();
      const qsizetype units = pair ? 2 : 1;
      const qsizetype size = QStringView(name).mid(cut, units).toUtf8().size();
      if (bytes + size > room) break;
      bytes += size;
      cut += units;
    }
    name.truncate(cut);
  }
  return name + tail;
}

}  // namespace parlivo::history
