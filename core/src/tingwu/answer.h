// Reading the JSON answers of the Tingwu OpenAPI.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvelle::tingwu {

using json = nlohmann::json;

// The member `key` of `j`, or null when `j` is no object or lacks it.
inline const json& member(const json& j, std::string_view key) {
  static const json kNull;
  if (!j.is_object()) return kNull;
  const auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

// The member as text; empty when it is missing or not a JSON string.
inline std::string text_member(const json& j, std::string_view key) {
  const json& m = member(j, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

// Compact JSON text; bytes that are not UTF-8 become U+FFFD.
inline std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace orvelle::tingwu
