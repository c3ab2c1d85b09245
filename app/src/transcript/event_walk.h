// The one pass over an event line (a JSON object, read by simdjson's on-demand parser) that the
// line reader and the providers' event readers share: member names compared without being read
// whole, and values read the way the intake defaults them (the empty text, 0, none). Every value
// is checked on the way as a strict reader would check it (strings unescaped, numbers and
// literals spelled right, nesting within the limit); the first fault throws EventUnreadable and
// the line does not read. Values are read once, in the order of the line.
#pragma once

#include <simdjson.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/json_nesting.h"

namespace parlivo {

namespace od = simdjson::ondemand;

// Thrown at the first thing that makes the line unreadable.
struct EventUnreadable {};

namespace eventwalk {

template <typename T>
T take(simdjson::simdjson_result<T>&& result) {
  T out;
  if (std::move(result).get(out) != simdjson::SUCCESS) throw EventUnreadable{};
  return out;
}

// The value of a result in place, without a copy (fields and values are iterators).
template <typename T>
T&& inPlace(simdjson::simdjson_result<T>& result) {
  if (result.error() != simdjson::SUCCESS) throw EventUnreadable{};
  return std::move(result).value_unsafe();
}

inline bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a text inside the padded line holds a backslash.
bool hasBackslash(std::string_view s);
// Whether `s`, inside the padded line, is a number as RFC 8259 spells it; `out` is the number
// truncated to an integer, 0 beyond the range of one.
bool integerOf(std::string_view s, qint64& out);

}  // namespace eventwalk

// A member name the readers know, as a literal.
template <size_t N>
struct EventName {
  constexpr EventName(const char (&s)[N]) { std::copy_n(s, N, text); }
  static constexpr size_t size = N - 1;
  constexpr operator std::string_view() const { return {text, size}; }
  char text[N];
};

// A member's name, compared with known names without being read whole. Its bytes as the line
// spells them decide: they match the name and then the closing quote, or they differ first at a
// character that is not a backslash (the name is shorter, longer or another). Only an escape
// where they first differ has the name read and unescaped.
class EventKey {
 public:
  explicit EventKey(od::field& f) : f_(f), raw_(f.key().raw()) {}

  template <EventName name>
  bool is() const {
    // The bytes may run past a shorter name: the padding after the line holds them.
    if (std::memcmp(raw_, name.text, name.size) == 0) return raw_[name.size] == '"';
    size_t i = 0;
    while (raw_[i] == name.text[i]) ++i;
    return raw_[i] == '\\' && whole() == std::string_view(name);
  }
  // Refuses the line when the name's escapes are not JSON's. (A name that is some known one
  // is checked on the way.)
  void check() const { whole(); }
  // The index of the first of `names` that the name is, or -1.
  template <EventName... names>
  int oneOf() const {
    int at = 0, found = -1;
    ((found < 0 && is<names>() ? found = at : 0, ++at), ...);
    return found;
  }

 private:
  // The name read whole, once (see event_walk.cpp).
  std::string_view whole() const;

  od::field& f_;
  const char* raw_;
  mutable std::optional<std::string_view> whole_;
};

// The readers of one line's values. Each takes a value and its depth (the line's object is at
// depth 1); containers nested deeper than the outside-JSON limit refuse the line.
class EventWalk {
 public:
  static constexpr int kMaxDepth = kMaxJsonNesting;

  // `begin`, `end`: the line inside its padded buffer.
  EventWalk(const char* begin, const char* end) : begin_(begin), end_(end) {}

  static od::json_type kind(od::value& v) { return eventwalk::take(v.type()); }

  // A string's content, consumed: left alone, simdjson would take a string before a colon for
  // a name.
  static std::string_view stringOf(od::value& v);
  // A string's content as text: what stands in the line is valid UTF-8; an unescaped string
  // is converted with every check.
  QString textOf(std::string_view content) const;

  // Calls use(key, value) for each member of an object; a member it does not use (false) is
  // skipped. Any other value is skipped. True for an object.
  template <typename Use>
  bool members(od::value& v, int depth, Use&& use) {
    if (kind(v) != od::json_type::object) {
      skip(v, depth);
      return false;
    }
    if (depth > kMaxDepth) throw EventUnreadable{};
    od::object object = eventwalk::take(v.get_object());
    for (auto member : object) {
      od::field&& f = eventwalk::inPlace(member);
      const EventKey key(f);
      if (!use(key, f.value())) {
        key.check();
        skip(f.value(), depth + 1);
      }
    }
    return true;
  }

  // Calls use(element) for each element of an array; any other value is skipped.
  template <typename Use>
  void elements(od::value& v, int depth, Use&& use) {
    if (kind(v) != od::json_type::array) {
      skip(v, depth);
      return;
    }
    if (depth > kMaxDepth) throw EventUnreadable{};
    od::array array = eventwalk::take(v.get_array());
    for (auto element : array) {
      od::value&& child = eventwalk::inPlace(element);
      use(child);
    }
  }

  // Checks a value and goes past it.
  void skip(od::value& v, int depth);

  // A text; the empty text for any other value.
  QString text(od::value& v, int depth);
  // A text of at least one character.
  bool hasText(od::value& v, int depth);
  // A number truncated to an integer; 0 for any other value.
  qint64 integer(od::value& v, int depth) {
    // A number starts with a minus or a digit (the token of a value is never empty).
    const std::string_view token = v.raw_json_token();
    // Most often a few digits without a sign or a leading zero, then what ends a value (the
    // line's padding ends the last one).
    if (const unsigned first = unsigned(token[0]) - '1'; first < 9) {
      quint64 digits = first + 1;
      for (size_t i = 1; i < 18; ++i) {
        const unsigned d = unsigned(token.data()[i]) - '0';
        if (d > 9) {
          const char c = token.data()[i];
          if (c == ',' || c == '}' || c == ']' || eventwalk::isJsonSpace(c)) return qint64(digits);
          break;
        }
        digits = digits * 10 + d;
      }
    }
    return otherInteger(v, depth);
  }
  bool boolean(od::value& v, int depth);
  // A text as it is, another value in its JSON form as the line spells it; none for null.
  std::optional<QString> asText(od::value& v, int depth);

 private:
  qint64 otherInteger(od::value& v, int depth);

  const char* begin_;  // the line
  const char* end_;
};

}  // namespace parlivo
