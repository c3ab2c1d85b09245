// JSON text written straight from values, as nlohmann's writer writes it (compact, UTF-8 kept,
// an invalid byte replaced by U+FFFD), without a tree of the value first.
#pragma once

#include <string>
#include <string_view>

namespace orvelle::bridge {

// `s` as a JSON string, quotes included, appended to `out`.
void write_json_string(std::string_view s, std::string& out);

}  // namespace orvelle::bridge
