// JSON forms of the values that cross the bridge, with strict decoding.
//
// Every type that crosses has a Codec<T> with:
//   static std::string type_name();                       // for the interface description
//   static nlohmann::json encode(const T&);
//   static std::optional<std::string> decode(const nlohmann::json&, T&);  // error text or none
//   static void write(const T&, std::string& out);        // encode(v).dump(), with no tree
//
// Records declare their fields once, in RecordTraits (common/record_traits.h).
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bridge/json_text.h"
#include "common/json_limits.h"
#include "common/record_traits.h"
#include "common/speaker_tag.h"

namespace orvelle::bridge {

using json = nlohmann::json;

// Declared without a definition, so using a type that has no codec stops the build instead of
// failing at run time. The second parameter is the slot in which the specializations below place
// their enable_if conditions.
template <class T, class = void>
struct Codec;

// ---- scalars ----

inline std::string json_kind(const json& j) {
  // Error texts name the kind of value instead of echoing it, so a large list or object in the
  // wrong place does not end up in the message.
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a flag";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

// The standard library counts bool as an integral type, so it is excluded here and has its own
// codec, which takes only true and false.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string type_name() {
    return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  }
  static json encode(const T& v) { return v; }
  static void write(const T& v, std::string& out) {
    // The longest 64-bit values, such as -9223372036854775808, need 20 characters, so to_chars
    // cannot run out of room. It writes no terminator, which is why the returned end pointer
    // bounds the append.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  static std::optional<std::string> decode(const json& j, T& out) {
    const std::string want = std::string("expected ") + (std::is_signed_v<T> ? "a signed" : "an unsigned") +
                             " " + std::to_string(sizeof(T) * 8) + "-bit integer";
    // nlohmann reads an integer without a minus sign as unsigned, and is_number_integer is true
    // for unsigned values too, so this test must come first. For an 8-bit unsigned T, 255 passes
    // and 300 is refused before the cast could wrap it to 44.
    if (j.is_number_unsigned()) {
      const auto v = j.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return want + ", got " + j.dump();
      out = static_cast<T>(v);
      return std::nullopt;
    }
    if (j.is_number_integer()) {
      const auto v = j.get<int64_t>();
      // The lower bound turns away -1 for an unsigned T, whose minimum is 0, and -129 for an 8-bit
      // signed one. The v > 0 test guards the cast to uint64_t, which would turn a negative value
      // into a huge one and refuse it wrongly.
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        return want + ", got " + j.dump();
      out = static_cast<T>(v);
      return std::nullopt;
    }
    // A number written with a fraction or exponent, such as 3.0, is stored as a float and is
    // refused here too, never rounded.
    return want + ", got " + json_kind(j);
  }
};

template <>
struct Codec<bool> {
  static std::string type_name() { return "bool"; }
  static json encode(const bool& v) { return v; }
  static void write(const bool& v, std::string& out) { out += v ? "true" : "false"; }
  static std::optional<std::string> decode(const json& j, bool& out) {
    if (!j.is_boolean()) return "expected a flag, got " + json_kind(j);
    out = j.get<bool>();
    return std::nullopt;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string type_name() { return "f" + std::to_string(sizeof(T) * 8); }
  static json encode(const T& v) {
    if (!std::isfinite(v)) return nullptr;  // JSON has no NaN or infinity
    return v;
  }
  // Formatting is left to nlohmann so that the digits match those of encode exactly.
  static void write(const T& v, std::string& out) { out += encode(v).dump(); }
  // Integers are accepted as well, so 1 decodes to 1.0. The null that encode writes for NaN or
  // infinity is refused unless the field is an optional, which reads it as none.
  static std::optional<std::string> decode(const json& j, T& out) {
    if (!j.is_number()) return "expected a number, got " + json_kind(j);
    out = j.get<T>();
    return std::nullopt;
  }
};

template <>
struct Codec<std::string> {
  static std::string type_name() { return "str"; }
  static json encode(const std::string& v) { return v; }
  static void write(const std::string& v, std::string& out) { write_json_string(v, out); }
  static std::optional<std::string> decode(const json& j, std::string& out) {
    if (!j.is_string()) return "expected text, got " + json_kind(j);
    out = j.get<std::string>();
    return std::nullopt;
  }
};

template <>
struct Codec<SpeakerTag> {
  static std::string type_name() { return "SpeakerTag"; }
  static json encode(const SpeakerTag& v) { return std::string(tag_json(v)); }
  static void write(const SpeakerTag& v, std::string& out) { write_json_string(tag_json(v), out); }
  // A value that is not text and text that is no known tag fall through to the same error, with
  // out left unchanged.
  static std::optional<std::string> decode(const json& j, SpeakerTag& out) {
    if (j.is_string()) {
      if (auto t = tag_from_json(j.get<std::string>())) {
        out = *t;
        return std::nullopt;
      }
    }
    return "expected \"selfSpeaker\" or \"others\", got " + quote_json_value(j);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string type_name() { return "opt<" + Codec<T>::type_name() + ">"; }
  static json encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : json(nullptr); }
  static void write(const std::optional<T>& v, std::string& out) {
    if (v)
      Codec<T>::write(*v, out);
    else
      out += "null";
  }
  static std::optional<std::string> decode(const json& j, std::optional<T>& out) {
    if (j.is_null()) {
      out.reset();
      return std::nullopt;
    }
    // Decoding into a local keeps out as it was when the inner value is bad. Null has already been
    // taken to mean none, so the inner codec never sees it.
    T v{};
    if (auto err = Codec<T>::decode(j, v)) return err;
    out = std::move(v);
    return std::nullopt;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string type_name() { return "list<" + Codec<T>::type_name() + ">"; }
  static json encode(const std::vector<T>& v) {
    json a = json::array();
    for (const auto& x : v) a.push_back(Codec<T>::encode(x));
    return a;
  }
  static void write(const std::vector<T>& v, std::string& out) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      Codec<T>::write(v[i], out);
    }
    out += ']';
  }
  // The first bad item ends the decoding, and out then holds the items before it. Positions count
  // from zero: for a list of integers, [1,"x"] is refused at item 1.
  static std::optional<std::string> decode(const json& j, std::vector<T>& out) {
    if (!j.is_array()) return "expected a list, got " + json_kind(j);
    out.clear();
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      T v{};
      if (auto err = Codec<T>::decode(j[i], v)) return "item " + std::to_string(i) + ": " + *err;
      out.push_back(std::move(v));
    }
    return std::nullopt;
  }
};

// ---- records ----

template <class R, class = void>
struct is_record : std::false_type {};
// A type counts as a record once RecordTraits<R>::fields is well formed; that alone selects the
// codec below.
template <class R>
struct is_record<R, std::void_t<decltype(RecordTraits<R>::fields)>> : std::true_type {};

template <class R>
struct Codec<R, std::enable_if_t<is_record<R>::value>> {
  // Fields appear in the order they are declared, with nested types spelled out in full, as in
  // Name{a:i32,b:opt<str>}. Renaming, reordering or retyping a field therefore changes the
  // interface description and the hash made from it.
  static std::string type_name() {
    std::string s = std::string(RecordTraits<R>::name) + "{";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((s += (first ? "" : ","), first = false,
            s += std::string(f.name) + ":" +
                 Codec<std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>>::type_name()),
           ...);
        },
        RecordTraits<R>::fields);
    return s + "}";
  }
  static json encode(const R& r) {
    json o = json::object();
    std::apply(
        [&](const auto&... f) {
          ((o[f.name] = Codec<std::remove_cvref_t<decltype(r.*(f.member))>>::encode(r.*(f.member))), ...);
        },
        RecordTraits<R>::fields);
    return o;
  }
  // Members in the order of their names, as the tree's object keeps them.
  static void write(const R& r, std::string& out) {
    // Sorted once per record type, on first use; later calls only read the array, so concurrent
    // writers need no lock.
    static const auto order = sorted_fields();
    out += '{';
    for (size_t k = 0; k < order.size(); ++k) {
      if (k > 0) out += ',';
      write_field(r, order[k], out, std::make_index_sequence<kFields>{});
    }
    out += '}';
  }
  // Members that the record does not declare are ignored. On an error, the fields decoded before
  // it have already been written to out, so a caller must discard the record.
  static std::optional<std::string> decode(const json& j, R& out) {
    if (!j.is_object()) return std::string("expected an object ") + RecordTraits<R>::name + ", got " + json_kind(j);
    std::optional<std::string> err;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             // The fold visits every field and has no early exit, so each step checks for an
             // earlier error; the first one is the one reported.
             if (err) return;
             using M = std::remove_cvref_t<decltype(out.*(f.member))>;
             auto it = j.find(f.name);
             if (it == j.end()) {
               // An absent optional field is none; any other field must be present.
               if constexpr (requires(M m) { m.reset(); }) {
                 (out.*(f.member)).reset();
               } else {
                 err = std::string("field `") + f.name + "` is missing";
               }
               return;
             }
             // Each level puts its own place in front, so a nested failure reads like a path:
             // field `a`: item 2: expected text, got null.
             if (auto e = Codec<M>::decode(*it, out.*(f.member))) err = std::string("field `") + f.name + "`: " + *e;
           }()),
           ...);
        },
        RecordTraits<R>::fields);
    return err;
  }

 private:
  static constexpr size_t kFields = std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;

  static std::array<size_t, kFields> sorted_fields() {
    std::array<std::string_view, kFields> names{};
    std::apply(
        [&](const auto&... f) {
          // Pack elements joined by a comma are evaluated left to right, so names[i] matches the
          // i-th declared field.
          size_t i = 0;
          ((names[i++] = f.name), ...);
        },
        RecordTraits<R>::fields);
    std::array<size_t, kFields> order{};
    for (size_t i = 0; i < kFields; ++i) order[i] = i;
    // Only the indexes are sorted: fields declared as title, id give the order {1, 0}, so id is
    // written first. string_view compares bytes just as the keys of nlohmann's object do, which
    // keeps write and encode in step.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    return order;
  }

  template <size_t... I>
  static void write_field(const R& r, size_t which, std::string& out, std::index_sequence<I...>) {
    (
        [&] {
          if (I != which) return;
          const auto& f = std::get<I>(RecordTraits<R>::fields);
          write_json_string(f.name, out);
          out += ':';
          Codec<std::remove_cvref_t<decltype(r.*(f.member))>>::write(r.*(f.member), out);
        }(),
        ...);
  }
};

// The JSON text of `v`.
template <class T>
std::string json_text(const T& v) {
  std::string out;
  Codec<T>::write(v, out);
  return out;
}

}  // namespace orvelle::bridge
