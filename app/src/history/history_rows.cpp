/*
 * Turns the stored rows of a session into index lists, screenshot lists, the two export layouts
 * and "speaker: text" lines for the language model. The kind of a row is read from the prefix of
 * its original text, so the functions lean on _shotParts, _displayText, _lineSpeaker and
 * _isSegmentMarker to split, strip, label or skip it. Rows are taken in the order given and never
 * sorted. _segmentNewRows chooses the rows that _segmentNewText then writes out. Nothing is kept
 * between calls.
 */
#include "history/history_rows.h"

#include <algorithm>
#include <cmath>

#include "history/history_text.h"
#include "transcript/stored_line.h"

namespace parlivo::history {
namespace {

// Lines each ended by "\n".
class Lines {
 public:
  explicit Lines(qsizetype reserve) { out_.reserve(reserve); }
  void add(const QString& line = QString()) {
    out_.append(line);
    out_.append(u'\n');
  }
  // The comma fold appends the parts from left to right with no separator, then ends the line
  // once.
  template <typename... Parts>
  void join(const Parts&... parts) {
    (out_.append(parts), ...);
    out_.append(u'\n');
  }
  // Moves the buffer out without a copy, so this has to be the last call on the object.
  QString take() { return std::move(out_); }

 private:
  QString out_;
};

// A guess for the reserve, in UTF-16 units: two rows of 10 + 5 characters give 256 + 2 * (15 + 24)
// = 334. A low guess only costs a reallocation.
qsizetype roughSize(const QList<HistoryRow>& rows) {
  qsizetype n = 256;
  for (const HistoryRow& r : rows) n += r.original.size() + r.translation.size() + 24;
  return n;
}

bool hasAnyPrefix(const QString& text, std::initializer_list<const QString*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const QString* p) { return text.startsWith(*p); });
}

}  // namespace

qint64 _maxTimeMs(const QList<HistoryRow>& rows) {
  // Starting at 0 also means that a negative row time can never be the result.
  qint64 max = 0;
  for (const HistoryRow& r : rows) max = std::max<qint64>(max, r.timeMs);
  return max;
}

QList<int> _visibleLines(const QList<HistoryRow>& rows, std::optional<SpeakerTag> filter,
                         std::optional<TimeRange> range) {
  QList<int> kept;
  kept.reserve(rows.size());
  // Row times are whole milliseconds while the range holds fractions. Rounding turns a start of
  // 1000.4 into 1000, so a row at 1000 is still kept.
  const double from = range ? std::round(range->startMs) : 0;
  const double to = range ? std::round(range->endMs) : 0;
  for (int i = 0; i < rows.size(); ++i) {
    const HistoryRow& r = rows[i];
    if (range && (r.timeMs < from || r.timeMs > to)) continue;
    if (filter && *filter != r.source) continue;
    kept.append(i);
  }
  return kept;
}

QList<ScreenshotShot> _shots(const QList<HistoryRow>& rows) {
  QList<ScreenshotShot> shots;
  for (const HistoryRow& r : rows)
    if (const ShotParts parts = _shotParts(r.original); parts.path) shots.append({*parts.path, _clock(r.timeMs)});
  return shots;
}

QStringList _shotPaths(const QList<HistoryRow>& rows) {
  QStringList paths;
  for (const HistoryRow& r : rows)
    if (const ShotParts parts = _shotParts(r.original); parts.path) paths.append(*parts.path);
  return paths;
}

QString _exportMarkdown(const std::optional<SessionInfo>& open, const QList<HistoryRow>& rows) {
  Lines out(roughSize(rows));
  out.join(QStringLiteral("# "), open ? open->title : kUntitled);
  out.add();
  if (open) out.join(QStringLiteral("- 时间："), _stamp(open->startedAt));
  out.join(QStringLiteral("- 共 "), QString::number(rows.size()), QStringLiteral(" 句"));
  out.add();
  // Empty until the first heading; an empty optional differs from any name, so the first spoken
  // row always gets its heading.
  std::optional<QString> speaker;
  for (const HistoryRow& row : rows) {
    if (_isSegmentMarker(row)) {
      out.add(QStringLiteral("---"));
      out.add();
      out.join(QStringLiteral("**"), _displayText(row.original), QStringLiteral("**"));
      out.add();
      // Forgetting the speaker makes the next row write a heading again, even when the same person
      // goes on after the marker.
      speaker.reset();
      continue;
    }
    const QString who = _lineSpeaker(row);
    if (who != speaker) {
      out.add();
      out.join(QStringLiteral("## "), who);
      out.add();
      speaker = who;
    }
    const ShotParts parts = _shotParts(row.original);
    out.join(u'[', _clock(row.timeMs), QStringLiteral("] "),
             parts.path ? _shotContent(parts.text) : _displayText(row.original));
    if (!row.translation.isEmpty()) {
      out.add();
      out.join(QStringLiteral("> "), row.translation);
    }
    // The blank line ends the paragraph or quote; without it Markdown would run the next row into
    // this one.
    out.add();
  }
  return out.take();
}

QString _exportText(const std::optional<SessionInfo>& open, const QList<HistoryRow>& rows) {
  Lines out(roughSize(rows));
  out.add(open ? open->title : kUntitled);
  out.join(QStringLiteral("共 "), QString::number(rows.size()), QStringLiteral(" 句"));
  out.add();
  for (const HistoryRow& row : rows) {
    if (_isSegmentMarker(row)) {
      out.add();
      out.join(QStringLiteral("—— "), _displayText(row.original), QStringLiteral(" ——"));
      out.add();
      continue;
    }
    out.join(u'[', _clock(row.timeMs), QStringLiteral("] "), _lineSpeaker(row));
    const ShotParts parts = _shotParts(row.original);
    if (parts.path) {
      // A screenshot without recognised text leaves only its clock and speaker line; the image
      // path is not written.
      if (!parts.text.isEmpty()) out.add(_shotContent(parts.text));
    } else if (!row.original.isEmpty()) {
      out.add(_displayText(row.original));
    }
    if (!row.translation.isEmpty()) out.add(row.translation);
    out.add();
  }
  return out.take();
}

QStringList _transcriptLines(const QList<HistoryRow>& rows) {
  QStringList lines;
  for (const HistoryRow& row : rows) {
    if (_isSegmentMarker(row)) continue;
    const ShotParts parts = _shotParts(row.original);
    QString text = parts.path ? parts.text.trimmed() : row.original.trimmed();
    // This test comes before _shotContent, whose marker would make a screenshot without recognised
    // text look non-empty.
    if (text.isEmpty()) continue;
    if (parts.path) text = _shotContent(text);
    QString line = _lineSpeaker(row) + QStringLiteral(": ") + text;
    if (!row.translation.isEmpty()) line += QStringLiteral(" / ") + row.translation;
    lines.append(line);
  }
  return lines;
}

QStringList _segmentSummaryLines(const QList<SegmentInfo>& segments, const QList<HistoryRow>& rows) {
  using namespace stored_line;
  QStringList lines;
  for (const SegmentInfo& segment : segments) {
    const QString summary = segment.summary.trimmed();
    // A stored summary stands in for all rows of its segment. Only a blank one falls through to
    // the rows.
    if (!summary.isEmpty()) {
      lines.append(QStringLiteral("【") + segment.title + QStringLiteral("】\n") + summary);
      continue;
    }
    for (const HistoryRow& row : rows) {
      // A segment without an end has no upper bound and takes every row from its start on.
      if (row.timeMs < segment.startMs || (segment.endMs && row.timeMs > *segment.endMs)) continue;
      const QString text = row.original.trimmed();
      // Notes, questions, answers and markers are left out, while screenshots pass and contribute
      // their recognised text.
      if (text.isEmpty() || hasAnyPrefix(text, {&kNote, &kAsk, &kAnswer, &kSegment})) continue;
      const ShotParts parts = _shotParts(text);
      lines.append(_lineSpeaker(row) + QStringLiteral(": ") + (parts.path ? _shotContent(parts.text.trimmed()) : text));
    }
  }
  return lines;
}

QList<HistoryRow> _segmentNewRows(const QList<SegmentInfo>& segments, qsizetype index, const QList<HistoryRow>& rows) {
  QList<HistoryRow> kept;
  // An index outside the list yields no rows instead of reading past it.
  if (index < 0 || index >= segments.size()) return kept;
  const SegmentInfo& segment = segments[index];
  // The upper bound is the next segment's start, not this segment's own end; the last segment has
  // none.
  const std::optional<qint64> next =
      index + 1 < segments.size() ? std::optional<qint64>(segments[index + 1].startMs) : std::nullopt;
  for (const HistoryRow& row : rows) {
    if (row.timeMs < segment.startMs || (next && row.timeMs >= *next)) continue;
    // With starts at 0 and 60000 and summarizedUpto at 30000, rows from 30000 to 59999 are kept.
    // The row exactly at summarizedUpto counts as new.
    if (row.timeMs < segment.summarizedUpto) continue;
    kept.append(row);
  }
  return kept;
}

// Nothing is filtered here: each row passed in adds an entry, even a marker or an empty one.
QString _segmentNewText(const QList<HistoryRow>& rows) {
  QStringList lines;
  for (const HistoryRow& row : rows) {
    const ShotParts parts = _shotParts(row.original);
    lines.append(_lineSpeaker(row) + QStringLiteral(": ") +
                 (parts.path ? _shotContent(parts.text) : _displayText(row.original)));
  }
  return lines.join(u'\n');
}

}  // namespace parlivo::history
