// Reading fields of provider events: a missing field or one of another type gives the default.
#pragma once

#include <QString>
#include <optional>

#include "transcript/event_json.h"

namespace parlivo::json_fields {

using event_json::Value;

// The member as an object, or an absent value.
inline Value objectAt(const Value& object, std::string_view key) {
  const Value v = object[key];
  return v.isObject() ? v : Value();
}

// A text member; the empty text otherwise.
inline QString textAt(const Value& object, std::string_view key) { return object[key].text(); }

// A number member truncated to an integer; 0 otherwise.
inline qint64 integerAt(const Value& object, std::string_view key) { return object[key].integer(); }

// A value converted to text: a text as it is, anything else in its JSON form; none when the
// value is absent or null.
inline std::optional<QString> asText(const Value& v) {
  if (!v.exists() || v.isNull()) return std::nullopt;
  if (v.isString()) return v.text();
  return v.source().toString();
}

}  // namespace parlivo::json_fields
