/*
 * Turns one event line into calls on the providers' readers. read() copies the line into a padded
 * buffer, clears the readers and has root() walk the object once, offering header and payload
 * members to them in list order. A fault on the way, or text after the object, throws
 * EventUnreadable, which read() turns into false.
 */
#include "transcript/event_line_reader.h"

#include <string>

namespace parlivo {

namespace {

// A line over this size leaves no buffers behind.
constexpr size_t kKeptBytes = size_t(1) << 20;

}  // namespace

struct EventLineReader::Parser {
  od::parser parser;
  std::string padded;  // the line and simdjson's padding after it
};

EventLineReader::EventLineReader(AsrEventReaders readers)
    : parser_(std::make_unique<Parser>()), readers_(std::move(readers)) {}

EventLineReader::~EventLineReader() = default;

void EventLineReader::root(od::document& doc, EventWalk& walk) {
  od::object root = eventwalk::take(doc.get_object());
  for (auto member : root) {
    od::field&& f = eventwalk::inPlace(member);
    const EventKey key(f);
    if (key.is<"header">()) {
      // A repeated "header" starts over, so the last one alone counts.
      for (const auto& r : readers_) r->clearHeader();
      walk.members(f.value(), 2, [&](const EventKey& k, od::value& v) {
        // The first reader to return true ends the search, as a value can be read only once.
        for (const auto& r : readers_)
          if (r->readHeader(walk, k, v, 3)) return true;
        return false;
      });
    } else if (key.is<"payload">()) {
      for (const auto& r : readers_) r->clearPayload();
      walk.members(f.value(), 2, [&](const EventKey& k, od::value& v) {
        for (const auto& r : readers_)
          if (r->readPayload(walk, k, v, 3)) return true;
        return false;
      });
    } else {
      key.check();
      walk.skip(f.value(), 2);
    }
  }
  // Anything after the object.
  if (!doc.current_location().error()) throw EventUnreadable{};
}

bool EventLineReader::read(QByteArrayView line) {
  // Only an object is an event; anything else need not be read at all.
  if (line.isEmpty() || line.front() != '{') return false;
  Parser& p = *parser_;
  const size_t size = size_t(line.size());
  p.padded.resize(size + simdjson::SIMDJSON_PADDING);
  std::memcpy(p.padded.data(), line.data(), size);
  // The buffer is reused, so bytes of a longer earlier line could otherwise stand in the padding.
  std::memset(p.padded.data() + size, 0, simdjson::SIMDJSON_PADDING);
  // Without this, a line lacking either member would show the previous line's values.
  for (const auto& r : readers_) {
    r->clearHeader();
    r->clearPayload();
  }
  bool ok = true;
  try {
    od::document doc = eventwalk::take(p.parser.iterate(p.padded.data(), size, p.padded.size()));
    EventWalk walk(p.padded.data(), p.padded.data() + size);
    root(doc, walk);
  } catch (const EventUnreadable&) {
    ok = false;
  }
  if (size > kKeptBytes) {
    // Reached after a failed read too; the swap below gives up capacity that clear() would keep.
    p.parser = od::parser();
    std::string().swap(p.padded);
  }
  return ok;
}

}  // namespace parlivo
