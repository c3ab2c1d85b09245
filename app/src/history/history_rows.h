// What the history screens make of a stored session's rows: the visible lines under the
// filters, the screenshots, the two export layouts and the lines handed to the language model.
// Pure functions over the rows in stored order.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core_client/records.h"
#include "screenshots/screenshot_shot.h"

namespace parlivo::history {

using parlivo::ScreenshotShot;

struct TimeRange {
  double startMs = 0;
  double endMs = 0;
};

// The greatest row time (a stored line's time can change in place, so the last row's is not
// always the latest), 0 without rows.
qint64 _maxTimeMs(const QList<HistoryRow>& rows);
// Indices of the rows kept by the time range (bounds rounded, both included) and the speaker.
QList<int> _visibleLines(const QList<HistoryRow>& rows, std::optional<SpeakerTag> filter,
                         std::optional<TimeRange> range);
QList<ScreenshotShot> _shots(const QList<HistoryRow>& rows);
QStringList _shotPaths(const QList<HistoryRow>& rows);

QString _exportMarkdown(const std::optional<SessionInfo>& open, const QList<HistoryRow>& rows);
QString _exportText(const std::optional<SessionInfo>& open, const QList<HistoryRow>& rows);

// One line per row for the language model ("speaker: text / translation"); segment markers and
// empty rows are left out.
QStringList _transcriptLines(const QList<HistoryRow>& rows);

// The lines of the whole-meeting summary: a segment's stored summary, or its rows from its start
// up to and including its end.
QStringList _segmentSummaryLines(const QList<SegmentInfo>& segments, const QList<HistoryRow>& rows);

// The rows a segment summary folds in next: from the segment's start up to the next segment's,
// not before its summarizedUpto.
QList<HistoryRow> _segmentNewRows(const QList<SegmentInfo>& segments, qsizetype index, const QList<HistoryRow>& rows);
// Those rows as the new text of the summary, one "speaker: text" line each.
QString _segmentNewText(const QList<HistoryRow>& rows);

}  // namespace parlivo::history
