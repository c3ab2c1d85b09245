// One speaker turn of the caption feed as the list model keeps it: the group, its id, where it
// starts among the transcript's entries (the partials counted after the last entry), and the
// texts a tile shows, made once per turn.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "feed/turn_grouping.h"

namespace parlivo::feed {

struct FeedTurn : TurnGroup {
  QString id;
  int first = 0;       // index of entries[0]: the transcript's entries, then the partials
  QString lastScript;  // script of the last entry
  int generation = 0;  // the update that made this object
  // The turn this one was cut from and extended (null for a new turn).
  std::shared_ptr<const FeedTurn> source;
  bool touched = true;  // entries were added in the update that made it

  int end() const { return first + int(entries.size()); }

  // Made on first use; a turn that changes is a new object.
  struct Body {
    QString html;       // the lines and translations as rich text
    QString plain;      // the lines as plain text, one per line
    int caretPos = -1;  // where a live partial's text ends in the rich text's characters
  };
  mutable std::optional<Body> body;
};

using TurnPtr = std::shared_ptr<FeedTurn>;

// The tile body of a turn of text lines (speech, notes, questions): each line in the body style
// (muted while partial) with the pencil of a final line, its translation below.
FeedTurn::Body makeBody(const FeedTurn& turn);

}  // namespace parlivo::feed
