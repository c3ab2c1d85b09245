/*
 * Converts transcript entries to stored rows and back. A row has no field for the entry's kind, so
 * storedText puts a prefix before the text and parseStored takes it off again. storedRow and
 * entryOf wrap those two and carry over the other fields: channel, sentence index, time,
 * translation and, for speech, the speaker fields.
 */
#include "transcript/stored_line.h"

#include <limits>

namespace parlivo::stored_line {

QString storedText(const TranscriptEntry& e) {
  // The newline is written even when the text is empty, because parseStored looks for it to find
  // where the path ends.
  if (e.screenshotPath) return kScreenshot + *e.screenshotPath + QLatin1Char('\n') + e.text;
  if (e.aiKind == QStringLiteral("ask")) return kAsk + e.text;
  if (e.aiKind == QStringLiteral("answer")) return kAnswer + e.text;
  if (e.isSegmentMarker) return kSegment + e.text;
  if (e.isNote) return kNote + e.text;
  return e.text;
}

TranscriptEntry parseStored(const QString& original) {
  TranscriptEntry e;
  QString text = original;
  if (text.startsWith(kScreenshot)) {
    const QString rest = text.mid(kScreenshot.size());
    // Only the first newline separates: "a.png\nhi\nyou" gives the path "a.png" and the text
    // "hi\nyou". Without one, the whole rest is the path and the text is empty.
    const qsizetype nl = rest.indexOf(QLatin1Char('\n'));
    e.screenshotPath = nl < 0 ? rest : rest.left(nl);
    text = nl < 0 ? QString() : rest.mid(nl + 1);
  } else if (text.startsWith(kAsk)) {
    text = text.mid(kAsk.size());
    e.aiKind = QStringLiteral("ask");
  } else if (text.startsWith(kAnswer)) {
    text = text.mid(kAnswer.size());
    e.aiKind = QStringLiteral("answer");
  } else if (text.startsWith(kNote)) {
    text = text.mid(kNote.size());
    e.isNote = true;
  }
  if (text.startsWith(kSegment)) {
    text = text.mid(kSegment.size());
    e.isSegmentMarker = true;
  }
  e.text = text;
  return e;
}

std::optional<qint32> storedIndex(qint64 seq) {
  // 2147483647 is the last seq that has an index; 2147483648 and -1 have none.
  if (seq < 0 || seq > std::numeric_limits<qint32>::max()) return std::nullopt;
  return qint32(seq);
}

std::optional<HistoryRow> storedRow(const TranscriptEntry& e) {
  const std::optional<qint32> index = storedIndex(e.seq);
  if (!index) return std::nullopt;
  HistoryRow row{e.speaker, *index, int(e.endMs), storedText(e), e.translation, {}, {}, {}};
  if (e.isSpeech()) {
    row.speakerId = e.speakerId;
    row.speakerName = e.speakerName;
    row.localLabel = e.localLabel;
  }
  return row;
}

TranscriptEntry entryOf(const HistoryRow& row) {
  TranscriptEntry e = parseStored(row.original);
  e.speaker = row.source;
  e.seq = row.sentenceIndex;
  e.translation = row.translation;
  e.endMs = row.timeMs;
  if (e.isSpeech()) {
    e.speakerId = row.speakerId;
    e.speakerName = row.speakerName;
    e.localLabel = row.localLabel;
  }
  e.fromHistory = true;
  e.isFinal = true;
  return e;
}

}  // namespace parlivo::stored_line
