// A recognition provider's part of reading the channels' event lines (JSON objects with a
// "header" and a "payload"), and what its events do. The line reader (event_line_reader.h)
// reads each line once: every member of a header and of a payload is offered to the providers'
// readers in the order of the provider table, the first that takes it reads it, and the others
// never see it. Once the whole line has read, the readers are asked in the same order to handle
// it; the first whose event it is does. Each provider's folder has one (asr_<name>/).
#pragma once

#include <memory>
#include <vector>

#include "core_client/records.h"
#include "transcript/event_walk.h"
#include "transcript/intake_access.h"

namespace parlivo {

class AsrEventReader {
 public:
  virtual ~AsrEventReader() = default;

  // A header, or a payload, begins (at each line, and again for each one the line holds: the
  // last counts): what was read of the one before goes.
  virtual void clearHeader() = 0;
  virtual void clearPayload() = 0;
  // Reads a member of the header, or of the payload, when it is one of the provider's: true.
  // `depth` is the value's.
  virtual bool readHeader(EventWalk& walk, const EventKey& key, od::value& value, int depth) = 0;
  virtual bool readPayload(EventWalk& walk, const EventKey& key, od::value& value, int depth) = 0;
  // Handles the line just read when it is one of the provider's events: true.
  virtual bool handle(IntakeAccess& intake, SpeakerTag tag) = 0;
};

using AsrEventReaders = std::vector<std::unique_ptr<AsrEventReader>>;

}  // namespace parlivo
