// Reads the channels' event lines for the providers' event readers: a line is read once, from
// its UTF-8 bytes, by simdjson's on-demand parser, and the members of its "header" and its
// "payload" go to the readers (asr_event_reader.h). A line that is not exactly one JSON object
// (RFC 8259) nested at most 64 levels deep does not read.
#pragma once

#include <QByteArrayView>
#include <memory>

#include "transcript/asr_event_reader.h"

namespace parlivo {

// Keeps its buffers for the next line. One thread.
class EventLineReader {
 public:
  // Containers nested deeper than the outside-JSON limit refuse the line.
  static constexpr int kMaxDepth = EventWalk::kMaxDepth;

  explicit EventLineReader(AsrEventReaders readers);
  ~EventLineReader();
  EventLineReader(const EventLineReader&) = delete;
  EventLineReader& operator=(const EventLineReader&) = delete;

  // Reads `line` (UTF-8) into the readers; false when the line does not read (what the readers
  // hold is then of no use).
  bool read(QByteArrayView line);
  const AsrEventReaders& readers() const { return readers_; }

 private:
  void root(od::document& doc, EventWalk& walk);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  AsrEventReaders readers_;
};

}  // namespace parlivo
