/*
 * Writes text as a JSON string by copying unbroken runs of ordinary bytes and stopping only where
 * an escape is needed. Text that is not valid UTF-8 goes through nlohmann's writer instead.
 */
#include "bridge/json_text.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace orvelle::bridge {

void write_json_string(std::string_view s, std::string& out) {
  if (!utf8_valid(s)) {
    // The replacement of invalid bytes is nlohmann's own.
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass unescaped, which keeps UTF-8 sequences whole.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace orvelle::bridge
