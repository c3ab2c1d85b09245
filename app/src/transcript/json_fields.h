// Reading fields of provider events: a missing field or one of another type gives the default.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace parlivo::json_fields {

using nlohmann::json;

// The member's value, or nullptr when `object` is not an object or has no such member.
inline const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member as an object, or nullptr.
inline const json* objectAt(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_object() ? v : nullptr;
}

inline QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A text member; the empty text otherwise.
inline QString textAt(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_string() ? fromUtf8(v->get_ref<const std::string&>()) : QString();
}

// A number member truncated to an integer; 0 otherwise.
inline qint64 integerAt(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<qint64>();
  if (v->is_number_float()) return qint64(v->get<double>());
  return 0;
}

// A value converted to text: a text as it is, anything else in its JSON form; none for null.
inline std::optional<QString> asText(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return fromUtf8(v->get_ref<const std::string&>());
  return fromUtf8(v->dump());
}

}  // namespace parlivo::json_fields
