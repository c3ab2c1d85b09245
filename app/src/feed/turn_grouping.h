// How the caption feed groups the transcript into speaker turns: consecutive entries of one
// channel, one speaker and one dominant script form a turn; screenshots, notes, segment markers
// and AI entries stand alone. Also the small texts of a turn (its id, its time, its copy text).
// Pure functions over the transcript's entries; the list model (FeedTurnModel) builds on them.
#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

#include "speakers/speaker_info.h"
#include "transcript/transcript_entry.h"

namespace parlivo {

class SpeakerConfig;
class TranscriptController;

namespace feed {

// The dominant script of a text: "1" to "8" (the script class with the most code points, the
// earlier one winning a tie) or "other" when it holds none.
QString scriptOf(QStringView text);

// A screenshot, note, AI entry or segment marker: always a turn of its own.
bool isStandAlone(const TranscriptEntry& e);

// The feed's own identities of the stand-alone kinds ("shot", "segment", "manual", "ai-…"),
// coloured for the current theme. Null for recognised speech.
SpeakerRef standAloneSpeaker(const TranscriptEntry& e);

// The name a line is shown under: its own, else the name learnt for its speaker id, else the
// one learnt for its local label.
std::optional<QString> nameFor(const TranscriptEntry& e, const QHash<QString, QString>& labelNames);

// Learns names from the entries [from, to) into `labelNames` (lines from history teach none).
// True when some value changed.
bool learnNames(const std::vector<EntryRef>& entries, size_t from, size_t to, QHash<QString, QString>& labelNames);

// Who an entry is shown as.
SpeakerRef speakerOf(const TranscriptEntry& e, SpeakerConfig& speakers, const QHash<QString, QString>& labelNames);

// The live partial of a channel as an entry made on the fly (never in the model).
EntryRef syntheticPartial(const TranscriptController& transcript, SpeakerTag tag);

struct TurnGroup {
  SpeakerRef speaker;
  SpeakerTag channel = SpeakerTag::Others;
  std::vector<EntryRef> entries;  // never empty

  bool hasPartial() const;
  // Every entry is a live partial.
  bool live() const;
  // More than 3 entries, or more than 220 UTF-16 units of text over all entries.
  bool isLong() const;
  bool hasAi() const;
};

// Whether `e` (shown as `speaker`, in script `script`) continues the turn `last` whose last
// entry is in script `lastScript`.
bool joins(const TurnGroup& last, QStringView lastScript, const TranscriptEntry& e, const SpeakerInfo& speaker,
           QStringView script);

// The whole grouping, as a rebuild does it: names learnt, every entry added in order, then the
// partials of selfSpeaker and others.
std::vector<TurnGroup> buildGroups(TranscriptController& transcript, SpeakerConfig& speakers);

// "selfSpeaker:1000"; a turn that starts with a live partial has the seq -1.
QString turnId(const TurnGroup& turn);
// "others:2000".
QString entryId(const TranscriptEntry& e);

// The local wall-clock "HH:mm" of a live entry; otherwise its session time "mm:ss" (minutes
// not wrapped into hours).
QString timeText(const TranscriptEntry& e);

// The text put on the clipboard for a turn: each non-blank line and its translation, an AI
// answer as plain text. Empty when nothing is left.
QString copyText(const TurnGroup& turn, const std::function<QString(const QString&)>& markdownToPlain);

// The question of the delete dialog.
QString deleteMessage(int entryCount);

// What the auto-scroll compares between two change notifications.
QString autoScrollSignature(const TranscriptController& transcript);

}  // namespace feed
}  // namespace parlivo
