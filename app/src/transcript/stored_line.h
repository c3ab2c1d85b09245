// How an entry of the transcript is stored as a line (HistoryRow) and rebuilt from one, and the
// prefixes that mark stored lines which are not recognised speech. History, export and search
// read the same texts.
#pragma once

#include <QString>
#include <optional>

#include "core_client/records.h"
#include "transcript/transcript_entry.h"

namespace parlivo::stored_line {

inline const QString kScreenshot = QStringLiteral("[截图] ");  // path, "\n", recognised text
inline const QString kAsk = QStringLiteral("[提问] ");
inline const QString kAnswer = QStringLiteral("[AI] ");
inline const QString kSegment = QStringLiteral("[分段] ");
inline const QString kNote = QStringLiteral("[笔记] ");

// The stored text of an entry: its prefix, then its text.
QString storedText(const TranscriptEntry& entry);

// The kind and text of a stored line, as an entry that has only those fields set.
TranscriptEntry parseStored(const QString& original);

// The store's sentence index of a seq. The index is a 32-bit integer: a seq outside it would
// name another line, so it has none and is not stored at all.
std::optional<qint32> storedIndex(qint64 seq);

// The line an entry is stored as: its stored text, translation and time; speech gives its speaker
// fields, other kinds none (the store keeps what it holds). None when the seq has no index.
std::optional<HistoryRow> storedRow(const TranscriptEntry& entry);

// The entry a stored line rebuilds: final, from history, the speaker fields for speech only.
TranscriptEntry entryOf(const HistoryRow& row);

}  // namespace parlivo::stored_line
