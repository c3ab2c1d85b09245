// Helpers of the history screens on stored rows: the screenshot parts of a stored text, the
// text without its line-kind prefix, the speaker label, the session clock, the start stamp,
// compact token counts, the usage line and the export file name. Pure functions.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "core_client/records.h"

namespace parlivo::history {

struct ShotParts {
  std::optional<QString> path;  // set for a screenshot row
  QString text;                 // the recognised text, or the whole text of any other row
};

// "[截图] " + path + "\n" + recognised text; without a newline all of the rest is the path.
ShotParts _shotParts(const QString& text);
// Drops the first of "[提问] ", "[AI] ", "[笔记] ", "[分段] " that the text starts with.
QString _displayText(const QString& text);
// "截图", "提问", "AI" or "笔记" for those kinds of rows, the speaker's name, "发言人 N" for a
// live or end-of-session cluster, "我" or "对方".
QString _lineSpeaker(const HistoryRow& row);
// Minutes (at least two digits, never wrapped into hours) and seconds of the session, rounded
// to whole seconds: 65,000 gives 01:05, 7,500,000 gives 125:00.
QString _clock(qint64 ms);
// Local date and time of an epoch-ms value: 2025-03-07 09:05.
QString _stamp(qint64 epochMs);
// 9999, or from 10,000 on "1.2 万".
QString _compactTokens(qint64 n);

// A screenshot row as it is written out and handed to the language model: "（截图）" and the
// recognised text, never the image path.
QString _shotContent(const QString& recognisedText);
bool _isSegmentMarker(const HistoryRow& row);

// The usage of a session: the stored record "usage." + id over the fall-back seconds.
struct UsageFigures {
  qint64 seconds = 0;
  qint64 input = 0;
  qint64 output = 0;
  bool suspect = false;
};
// `stored` is the preference's text (the record's JSON), none when absent or not a text. Reading stops at the first
// member that cannot be read; what was read before it stays, and suspect is then false.
UsageFigures _readUsage(const std::optional<QString>& stored, qint64 fallbackSeconds);
// "本场用量：…" in its three forms, or none when there is nothing to show.
std::optional<QString> _usageLine(const UsageFigures& usage);

// The suggested Markdown file name: the title (or "会议记录") with \ / : * ? " < > | each made
// "_", "-", yyyyMMdd-HHmm and ".md", the title cut at a character boundary so that the whole
// name fits 255 bytes of UTF-8.
QString _exportFileName(const QString& title, const QDateTime& localNow);

inline constexpr qsizetype kMaxFileNameBytes = 255;
inline const QString kUntitled = QStringLiteral("会议记录");
inline const QString kMarkdownExtension = QStringLiteral(".md");

}  // namespace parlivo::history
