/*
 * Reads a JSON list of records into HistoryRow values with simdjson's on-demand parser.
 * readHistoryRows() copies the text into a padded buffer kept per thread, rows() walks the list,
 * and row() matches members by key and hands their values to the typed readers. The parser works
 * on that buffer while the rows are built, so the buffer must not change until rows() returns. An
 * error ends the whole read with an exception, and no partial list comes back.
 */
#include "core_client/history_row_reader.h"

#include <simdjson.h>

#include <cstring>
#include <string>
#include <string_view>

namespace parlivo::codec {

namespace od = simdjson::ondemand;

namespace {

// A reply over this size leaves no buffers behind.
constexpr size_t kKeptBytes = size_t(1) << 20;

struct Reader {
  od::parser parser;
  std::string padded;  // the reply and simdjson's padding after it
};

// What went wrong with one member: a malformed text is not JSON, anything else is a bad value.
[[noreturn]] void fail(simdjson::error_code e, const char* member, const char* expected) {
  // A number for speakerId gives INCORRECT_TYPE and so "speakerId: expected a text"; other codes
  // count as broken JSON.
  if (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE)
    throw std::invalid_argument(std::string(member) + ": " + expected);
  throw NotJson(simdjson::error_message(e));
}

QString text(od::value v, const char* member) {
  std::string_view s;
  if (auto e = v.get_string().get(s)) fail(e, member, "expected a text");
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<QString> optionalText(od::value v, const char* member) {
  bool null = false;
  if (auto e = v.is_null().get(null)) fail(e, member, "expected a text");
  if (null) return std::nullopt;
  return text(v, member);
}

int integer(od::value v, const char* member) {
  // As nlohmann reads it: any integer, cut to an int; a fraction or exponent is not one.
  od::json_type kind{};
  if (auto e = v.type().get(kind)) fail(e, member, "expected an integer");
  if (kind != od::json_type::number) throw std::invalid_argument(std::string(member) + ": expected an integer");
  od::number_type type{};
  if (auto e = v.get_number_type().get(type)) fail(e, member, "expected an integer");
  // The cut keeps the low bits: with a 32-bit int, 4294967297 becomes 1.
  if (type == od::number_type::signed_integer) {
    int64_t n = 0;
    if (auto e = v.get_int64().get(n)) fail(e, member, "expected an integer");
    return int(n);
  }
  // simdjson reports this type for integers too large for int64_t.
  if (type == od::number_type::unsigned_integer) {
    uint64_t n = 0;
    if (auto e = v.get_uint64().get(n)) fail(e, member, "expected an integer");
    return int(n);
  }
  throw std::invalid_argument(std::string(member) + ": expected an integer");
}

SpeakerTag channel(od::value v) {
  const QString s = text(v, "source");
  if (s == QLatin1String("selfSpeaker")) return SpeakerTag::SelfSpeaker;
  if (s == QLatin1String("others")) return SpeakerTag::Others;
  throw std::invalid_argument("source: unknown channel");
}

constexpr const char* kMembers[] = {"source",      "sentenceIndex", "timeMs",      "original",
                                    "translation", "speakerId",     "speakerName", "localLabel"};

HistoryRow row(od::value v) {
  od::object o;
  if (auto e = v.get_object().get(o)) fail(e, kMembers[0], "expected a record");
  HistoryRow r;
  unsigned seen = 0;
  for (auto f : o) {
    od::field field;
    if (auto e = std::move(f).get(field)) fail(e, kMembers[0], "expected a record");
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) fail(e, kMembers[0], "expected a record");
    od::value value = field.value();
    // The index found here picks the case below and is also the member's bit in `seen`; an unknown
    // key ends at 8 and sets no bit.
    unsigned i = 0;
    while (i < std::size(kMembers) && key != kMembers[i]) ++i;
    switch (i) {
      case 0: r.source = channel(value); break;
      case 1: r.sentenceIndex = integer(value, kMembers[1]); break;
      case 2: r.timeMs = integer(value, kMembers[2]); break;
      case 3: r.original = text(value, kMembers[3]); break;
      case 4: r.translation = text(value, kMembers[4]); break;
      case 5: r.speakerId = optionalText(value, kMembers[5]); break;
      case 6: r.speakerName = optionalText(value, kMembers[6]); break;
      case 7: r.localLabel = optionalText(value, kMembers[7]); break;
      default: continue;  // a member the interface does not read
    }
    // A repeated key sets the same bit again, and its later value stands. A null optional counts
    // as seen, an absent one does not.
    seen |= 1u << i;
  }
  // A record without timeMs leaves bit 2 clear and is refused by that name.
  for (unsigned i = 0; i < std::size(kMembers); ++i)
    if (!(seen & (1u << i))) throw std::invalid_argument(std::string(kMembers[i]) + ": missing member " + kMembers[i]);
  return r;
}

QList<HistoryRow> rows(Reader& reader, size_t size) {
  od::document doc;
  // The length passed is the text's own, while the capacity includes the padding, which simdjson
  // may read past the end of the text.
  if (auto e = reader.parser.iterate(reader.padded.data(), size, reader.padded.size()).get(doc))
    throw NotJson(simdjson::error_message(e));
  od::array list;
  if (auto e = doc.get_array().get(list)) {
    if (e == simdjson::INCORRECT_TYPE) throw std::invalid_argument("expected a list");
    throw NotJson(simdjson::error_message(e));
  }
  QList<HistoryRow> out;
  for (auto item : list) {
    od::value v;
    if (auto e = std::move(item).get(v)) throw NotJson(simdjson::error_message(e));
    out.append(row(v));
  }
  // Nothing may follow the list.
  if (doc.current_location().error() == simdjson::SUCCESS) throw NotJson("text after the list");
  return out;
}

}  // namespace

QList<HistoryRow> readHistoryRows(QByteArrayView text) {
  thread_local Reader reader;
  const size_t size = size_t(text.size());
  reader.padded.resize(size + simdjson::SIMDJSON_PADDING);
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (size > 0) std::memcpy(reader.padded.data(), text.data(), size);
  std::memset(reader.padded.data() + size, 0, simdjson::SIMDJSON_PADDING);
  struct Release {
    Reader& r;
    size_t size;
    ~Release() {
      // Runs after the rows are built and also when decoding throws. A reply of exactly 1048576
      // bytes still keeps its buffers; one byte more frees the parser's and the text's.
      if (size > kKeptBytes) {
        r.parser = od::parser();
        std::string().swap(r.padded);
      }
    }
  } release{reader, size};
  return rows(reader, size);
}

}  // namespace parlivo::codec
