#include "core_client/text_event.h"

#include <simdjson.h>

#include <cstring>
#include <string>
#include <string_view>

namespace parlivo {

namespace {

// An event over this size leaves no buffers behind.
constexpr size_t kKeptBytes = size_t(1) << 20;

// Events arrive one after another on the GUI thread; the buffers stay for the next one.
struct Decoder {
  simdjson::ondemand::parser parser;
  std::string padded;  // the event and simdjson's padding after it
};

}  // namespace

std::optional<QByteArray> decodeTextEvent(QByteArrayView json) {
  thread_local Decoder d;
  const size_t size = size_t(json.size());
  d.padded.resize(size + simdjson::SIMDJSON_PADDING);
  std::memcpy(d.padded.data(), json.data(), size);
  std::memset(d.padded.data() + size, 0, simdjson::SIMDJSON_PADDING);
  std::optional<QByteArray> text;
  simdjson::ondemand::document doc;
  std::string_view s;
  // Nothing may follow the string.
  if (d.parser.iterate(d.padded.data(), size, d.padded.size()).get(doc) == simdjson::SUCCESS &&
      doc.get_string().get(s) == simdjson::SUCCESS && doc.current_location().error() != simdjson::SUCCESS) {
    text = QByteArray(s.data(), qsizetype(s.size()));
  }
  if (size > kKeptBytes) {
    d.parser = simdjson::ondemand::parser();
    std::string().swap(d.padded);
  }
  return text;
}

}  // namespace parlivo
