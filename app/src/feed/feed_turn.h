// One speaker turn of the caption feed as the list model keeps it: the group, its id, where it
// starts among the transcript's entries (the partials counted after the last entry), and the
// versions a tile's body is drawn from.
//
// The list model changes a turn in place when lines are cut from its end or added to it; each
// change gives it a new version, unique over all turns, and records which entries it touched,
// so that a body drawn from the previous version is brought up to date from there on.
#pragma once

#include <QMetaType>
#include <QString>
#include <memory>

#include "feed/turn_grouping.h"

namespace parlivo::feed {

struct FeedTurn : TurnGroup {
  QString id;
  int first = 0;       // index of entries[0]: the transcript's entries, then the partials
  QString lastScript;  // script of the last entry
  quint64 version = 0;
  quint64 previous = 0;  // the version before the latest change; 0 for a new turn
  int changedFrom = 0;   // the first entry that differs from `previous`
  int changedIn = 0;     // the model update that made the latest change

  int end() const { return first + int(entries.size()); }
};

using TurnPtr = std::shared_ptr<FeedTurn>;

// What a tile's body is drawn from: the turn and the version it had when the row was told.
struct BodySource {
  std::shared_ptr<const FeedTurn> turn;
  quint64 version = 0;
  bool operator==(const BodySource&) const = default;
};

// The rich text of a turn of text lines (speech, notes, questions): each line in the body style
// (muted while partial) with the pencil of a final line, its translation below; `caretPos` is
// where a live partial's text ends in the document's characters (-1: none).
struct BodyHtml {
  QString html;
  int caretPos = -1;
};
BodyHtml makeBodyHtml(const TurnGroup& turn);
// The lines and translations as plain text, one per line.
QString bodyPlain(const TurnGroup& turn);
// The start of that plain text, at most `units` UTF-16 units, read no further than needed.
QString bodyPlainPrefix(const TurnGroup& turn, qsizetype units);

}  // namespace parlivo::feed

Q_DECLARE_METATYPE(parlivo::feed::BodySource)
