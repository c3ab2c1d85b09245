#include "transcript/event_walk.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace parlivo {

using eventwalk::hasBackslash;
using eventwalk::integerOf;
using eventwalk::isJsonSpace;
using eventwalk::take;

namespace {

std::string_view trimmedRight(std::string_view s) {
  while (!s.empty() && isJsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Text that is valid UTF-8 (simdjson's first stage checks the whole line), as UTF-16: no unit
// needs a check, and ASCII goes eight bytes at a time.
QString fromValidUtf8(std::string_view s) {
  QString out(qsizetype(s.size()), Qt::Uninitialized);  // never more units than bytes
  char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
  char16_t* o = begin;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      quint64 w = 0;
      if (end - p >= 8 && (std::memcpy(&w, p, 8), (w & 0x8080808080808080ull) == 0)) {
        for (int i = 0; i < 8; ++i) o[i] = char16_t(p[i]);
        o += 8;
        p += 8;
      } else {
        *o++ = char16_t(c);
        ++p;
      }
    } else if (c < 0xE0) {
      *o++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if (c < 0xF0) {
      *o++ = char16_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
    } else {
      const char32_t cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      *o++ = QChar::highSurrogate(cp);
      *o++ = QChar::lowSurrogate(cp);
      p += 4;
    }
  }
  out.truncate(o - begin);
  return out;
}

// Reads the digits at `p`, up to `end`, into `v` (exact up to 19 digits) and returns where they
// end. Eight bytes at a time: the padding after the line makes reading past a short number safe.
const char* readDigits(const char* p, const char* end, quint64& v) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr quint64 kZeros = 0x3030303030303030ull;
    static constexpr std::array<quint64, 9> kScale{1,       10,        100,        1000,       10'000,
                                                   100'000, 1'000'000, 10'000'000, 100'000'000};
    while (p < end) {
      quint64 w = 0;
      std::memcpy(&w, p, 8);
      // The high bit of each byte that is not a digit (exact up to the first of them).
      const quint64 others = ((w + 0x4646464646464646ull) | (w - kZeros)) & 0x8080808080808080ull;
      const size_t n = std::min(others ? size_t(std::countr_zero(others)) / 8 : 8, size_t(end - p));
      if (n == 0) break;
      // The n digits in the high bytes below zeros, then added up in pairs, fours and eights.
      quint64 d = (w - kZeros) << (8 * (8 - n));
      d = d * 10 + (d >> 8);
      d = ((d & 0x000000FF000000FFull) * 0x000F424000000064ull +
           ((d >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull) >>
          32;
      v = v * kScale[n] + quint32(d);
      p += n;
      if (n < 8) break;
    }
    return p;
  }
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + quint64(*p++ - '0');
  return p;
}

}  // namespace

// Whether a text inside the padded line holds a backslash. Up to 16 bytes are looked at as two
// words, a byte at a time beyond: the padding after the line makes reading past a short text
// safe.
bool eventwalk::hasBackslash(std::string_view s) {
  if constexpr (std::endian::native == std::endian::little) {
    if (s.size() <= 16) {
      constexpr quint64 kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      const auto marks = [](const char* at, size_t n) {
        quint64 w = 0;
        std::memcpy(&w, at, 8);
        w ^= kOnes * quint64('\\');
        // The high bit of each byte that was a backslash; above one, others may show too.
        const quint64 found = (w - kOnes) & ~w & kHighs;
        return n >= 8 ? found : found & ((quint64(1) << (8 * n)) - 1);
      };
      const size_t n = s.size();
      return (marks(s.data(), n) | (n > 8 ? marks(s.data() + 8, n - 8) : 0)) != 0;
    }
  }
  return std::memchr(s.data(), '\\', s.size()) != nullptr;
}

// Whether `s`, inside the padded line, is a number as RFC 8259 spells it; `out` is the number
// truncated to an integer, 0 beyond the range of one. (simdjson refuses numbers beyond a
// double's range; JSON does not.)
bool eventwalk::integerOf(std::string_view s, qint64& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  auto digits = [&] {
    const char* from = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > from;
  };
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* const first = p;
  quint64 v = 0;  // exact up to 18 digits
  if (p < end && *p == '0') {
    ++p;
  } else {
    p = readDigits(p, end, v);
    if (p == first) return false;
  }
  const char* const integerEnd = p;
  bool integral = true;
  if (p < end && *p == '.') {
    ++p;
    if (!digits()) return false;
    integral = false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digits()) return false;
    integral = false;
  }
  if (p != end) return false;
  if (integral && integerEnd - first <= 18) {
    out = negative ? -qint64(v) : qint64(v);
    return true;
  }
  long long exact = 0;
  if (integral) {
    const auto r = std::from_chars(s.data(), end, exact);
    if (r.ec == std::errc() && r.ptr == end) {
      out = exact;
      return true;
    }
  }
  double d = 0;
  std::from_chars(s.data(), end, d);  // out of range: d stays 0
  const double t = std::trunc(d);
  out = t > -9.2e18 && t < 9.2e18 ? qint64(t) : 0;
  return true;
}

// A name without escapes is read where it stands (simdjson's first stage has checked that every
// string is closed, valid UTF-8 and free of control characters): it ends at the quote before the
// colon before the member's value. An unescaped name takes room in the parser's buffer.
std::string_view EventKey::whole() const {
  if (!whole_) {
    const char* end = f_.value().raw_json_token().data() - 1;
    while (*end != ':') --end;
    --end;
    while (*end != '"') --end;
    const std::string_view raw(raw_, size_t(end - raw_));
    whole_ = hasBackslash(raw) ? take(f_.unescaped_key()) : raw;
  }
  return *whole_;
}

// A string's token runs from the opening quote to the closing one, then white space.
std::string_view EventWalk::stringOf(od::value& v) {
  const std::string_view token = trimmedRight(v.raw_json_token());
  const std::string_view content = token.substr(1, token.size() - 2);
  if (hasBackslash(content)) return take(v.get_string());
  take(v.get_raw_json_string());
  return content;
}

QString EventWalk::textOf(std::string_view content) const {
  return content.data() >= begin_ && content.data() < end_ ? fromValidUtf8(content) : fromUtf8(content);
}

void EventWalk::skip(od::value& v, int depth) {
  qint64 ignored = 0;
  switch (kind(v)) {
    case od::json_type::object:
      members(v, depth, [](const EventKey&, od::value&) { return false; });
      break;
    case od::json_type::array:
      elements(v, depth, [&](od::value& child) { skip(child, depth + 1); });
      break;
    case od::json_type::string:
      stringOf(v);
      break;
    case od::json_type::number:
      if (!integerOf(trimmedRight(v.raw_json_token()), ignored)) throw EventUnreadable{};
      break;
    case od::json_type::boolean:
      take(v.get_bool());
      break;
    case od::json_type::null:
      if (!take(v.is_null())) throw EventUnreadable{};
      break;
  }
}

QString EventWalk::text(od::value& v, int depth) {
  if (kind(v) == od::json_type::string) return textOf(stringOf(v));
  skip(v, depth);
  return {};
}

bool EventWalk::hasText(od::value& v, int depth) {
  if (v.raw_json_token()[0] == '"') return !stringOf(v).empty();
  skip(v, depth);
  return false;
}

qint64 EventWalk::otherInteger(od::value& v, int depth) {
  const std::string_view token = v.raw_json_token();
  qint64 n = 0;
  if (token[0] != '-' && (token[0] < '0' || token[0] > '9')) {
    skip(v, depth);
  } else if (!integerOf(trimmedRight(token), n)) {
    throw EventUnreadable{};
  }
  return n;
}

bool EventWalk::boolean(od::value& v, int depth) {
  if (kind(v) == od::json_type::boolean) return take(v.get_bool());
  skip(v, depth);
  return false;
}

std::optional<QString> EventWalk::asText(od::value& v, int depth) {
  const od::json_type type = kind(v);
  if (type == od::json_type::string) return textOf(stringOf(v));
  const std::string_view token = trimmedRight(v.raw_json_token());
  skip(v, depth);
  if (type == od::json_type::null) return std::nullopt;
  if (type != od::json_type::object && type != od::json_type::array) return fromUtf8(token);
  // A container ends before the next token, past the space in between.
  const char* to = nullptr;
  if (v.current_location().get(to) != simdjson::SUCCESS) to = end_;
  while (to > token.data() && isJsonSpace(to[-1])) --to;
  return fromUtf8(std::string_view(token.data(), size_t(to - token.data())));
}

}  // namespace parlivo
