/*
 * Guards JSON parsing against deep nesting and produces short quotations of values for error
 * texts. The depth scan walks the raw text with a counter, so it does not recurse itself, and
 * parse_json_limited runs it before the parser builds anything. Error texts are cut by
 * text_prefix, which also makes them valid UTF-8.
 */
#include "common/json_limits.h"

#include "common/utf8.h"

namespace orvelle {

std::optional<size_t> json_depth_excess(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  size_t member = 0;  // of the outermost container
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Without this skip, an escaped quote would end the string early and brackets inside it
        // would be counted.
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // For [1,[2,[3]]] and a limit of 2, the third bracket exceeds it after one outer comma,
        // giving 1.
        if (++depth > max_depth) return depth == 1 ? 0 : member;
        break;
      case ']':
      case '}':
        // An unmatched closer must not wrap the unsigned depth.
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 1) ++member;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

Result<nlohmann::json> parse_json_limited(std::string_view text, size_t max_depth) {
  if (json_depth_excess(text, max_depth)) {
    return Error("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The reader's message ends with what it read last, which can be most of the text.
    return Error(text_prefix(e.what(), 200));
  }
}

std::string text_prefix(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return utf8_lossy(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return utf8_lossy(text);
}

std::string quote_json_value(const nlohmann::json& value) {
  using json = nlohmann::json;
  switch (value.type()) {
    case json::value_t::string:
      // The prefix is valid UTF-8, which dump() needs, as it throws on invalid bytes by default.
      return json(text_prefix(value.get_ref<const std::string&>())).dump();
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.dump();
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    case json::value_t::null:
      return "null";
    default:
      return "an unsupported value";
  }
}

}  // namespace orvelle
