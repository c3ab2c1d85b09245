// The prefixes that mark stored transcript lines which are not recognised speech. History,
// export and search read the same texts.
#pragma once

#include <QString>
#include <optional>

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

}  // namespace parlivo::stored_line
