// Limits for JSON that reaches the core from outside (bridge arguments, backups, service
// answers). A value nested too deeply is refused on its text, before any value is built:
// copying, dumping or comparing such a value recurses once per level and overflows the stack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvelle {

inline constexpr size_t kMaxJsonDepth = 64;

// Where `text` first opens more than `max_depth` arrays and objects at once: the index of the
// member of the outermost container that it happens in (0 when the outermost value is itself
// too deep). None when it never does. Strings and their escapes are skipped; the text need not
// be valid JSON.
std::optional<size_t> json_depth_excess(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Parses `text` when it nests no deeper than `max_depth`. Fails with "JSON nested deeper than
// <max_depth> levels" or the reader's message cut to a short length.
Result<nlohmann::json> parse_json_limited(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The first `max_chars` characters of `text` (whole UTF-8 sequences; invalid bytes replaced),
// followed by "…" when something was cut.
std::string text_prefix(std::string_view text, size_t max_chars = 40);

// A short quotation of a value for an error text: a string as JSON text of its prefix, a
// number or flag as written, containers and null by their kind.
std::string quote_json_value(const nlohmann::json& value);

}  // namespace orvelle
