#include "transcript/provider_event.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace parlivo {

namespace od = simdjson::ondemand;

namespace {

// A line over this size leaves no buffers behind.
constexpr size_t kKeptBytes = size_t(1) << 20;

// Thrown at the first thing that makes the line unreadable.
struct Unreadable {};

template <typename T>
T take(simdjson::simdjson_result<T>&& result) {
  T out;
  if (std::move(result).get(out) != simdjson::SUCCESS) throw Unreadable{};
  return out;
}

// The value of a result in place, without a copy (fields and values are iterators).
template <typename T>
T&& inPlace(simdjson::simdjson_result<T>& result) {
  if (result.error() != simdjson::SUCCESS) throw Unreadable{};
  return std::move(result).value_unsafe();
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// Whether a text inside the padded line holds a backslash. Up to 16 bytes are looked at as two
// words, a byte at a time beyond: the padding after the line makes reading past a short text
// safe.
bool hasBackslash(std::string_view s) {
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

// Reads the digits at `p`, up to `end`, into `v` (exact up to 19 digits) and returns where they
// end. Eight bytes at a time: the padding after the line makes reading past a short number safe.
const char* readDigits(const char* p, const char* end, quint64& v) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr quint64 kZeros = 0x3030303030303030ull;
    static constexpr std::array<quint64, 9> kScale{1, 10, 100, 1000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};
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

// Whether `s`, inside the padded line, is a number as RFC 8259 spells it; `out` is the number
// truncated to an integer, 0 beyond the range of one. (simdjson refuses numbers beyond a
// double's range; JSON does not.)
bool integerOf(std::string_view s, qint64& out) {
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

// Empties a payload, keeping the room its words took.
void clearPayload(ProviderEvent::Payload& p) {
  std::vector<FinalSentence::Word> words = std::move(p.sentence.words);
  words.clear();
  p = {};
  p.sentence.words = std::move(words);
}

// A member name the reader knows, as a literal.
template <size_t N>
struct Name {
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
  static constexpr size_t size = N - 1;
  constexpr operator std::string_view() const { return {text, size}; }
  char text[N];
};

// A member's name, compared with known names without being read whole. Its bytes as the line
// spells them decide: they match the name and then the closing quote, or they differ first at a
// character that is not a backslash (the name is shorter, longer or another). Only an escape
// where they first differ has the name read and unescaped.
class Key {
 public:
  explicit Key(od::field& f) : f_(f), raw_(f.key().raw()) {}

  template <Name name>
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
  template <Name... names>
  int oneOf() const {
    int at = 0, found = -1;
    ((found < 0 && is<names>() ? found = at : 0, ++at), ...);
    return found;
  }

 private:
  // The name read whole, once (an unescaped name takes room in the parser's buffer). A name
  // without escapes is read where it stands (simdjson's first stage has checked that every
  // string is closed, valid UTF-8 and free of control characters): it ends at the quote before
  // the colon before the member's value.
  std::string_view whole() const {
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

  od::field& f_;
  const char* raw_;
  mutable std::optional<std::string_view> whole_;
};

// One pass over a line's values: every value is checked as a strict reader would check it
// (strings unescaped, numbers and literals spelled right, nesting within the limit), and the
// members the intake uses are kept on the way. Each reader takes a value and its depth.
class Walk {
 public:
  Walk(ProviderEvent& event, const char* begin, const char* end) : e_(event), begin_(begin), end_(end) {}

  void root(od::document& doc) {
    od::object root = take(doc.get_object());
    for (auto member : root) {
      od::field&& f = inPlace(member);
      const Key key(f);
      if (key.is<"header">()) {
        header(f.value(), 2);
      } else if (key.is<"payload">()) {
        payload(f.value(), 2);
      } else {
        key.check();
        skip(f.value(), 2);
      }
    }
    // Anything after the object.
    if (!doc.current_location().error()) throw Unreadable{};
  }

 private:
  static od::json_type kind(od::value& v) { return take(v.type()); }

  // A string's content, consumed: left alone, simdjson would take a string before a colon for
  // a name. Its token runs from the opening quote to the closing one, then white space.
  static std::string_view stringOf(od::value& v) {
    const std::string_view token = trimmedRight(v.raw_json_token());
    const std::string_view content = token.substr(1, token.size() - 2);
    if (hasBackslash(content)) return take(v.get_string());
    take(v.get_raw_json_string());
    return content;
  }

  // A string's content as text: what stands in the line is valid UTF-8; an unescaped string
  // is converted with every check.
  QString textOf(std::string_view content) const {
    return content.data() >= begin_ && content.data() < end_ ? fromValidUtf8(content) : fromUtf8(content);
  }

  // Calls use(key, value) for each member of an object; a member it does not use (false) is
  // skipped. Any other value is skipped. True for an object.
  template <typename Use>
  bool members(od::value& v, int depth, Use&& use) {
    if (kind(v) != od::json_type::object) {
      skip(v, depth);
      return false;
    }
    if (depth > ProviderEventReader::kMaxDepth) throw Unreadable{};
    od::object object = take(v.get_object());
    for (auto member : object) {
      od::field&& f = inPlace(member);
      const Key key(f);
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
    if (depth > ProviderEventReader::kMaxDepth) throw Unreadable{};
    od::array array = take(v.get_array());
    for (auto element : array) {
      od::value&& child = inPlace(element);
      use(child);
    }
  }

  void skip(od::value& v, int depth) {
    qint64 ignored = 0;
    switch (kind(v)) {
      case od::json_type::object:
        members(v, depth, [](const Key&, od::value&) { return false; });
        break;
      case od::json_type::array:
        elements(v, depth, [&](od::value& child) { skip(child, depth + 1); });
        break;
      case od::json_type::string:
        stringOf(v);
        break;
      case od::json_type::number:
        if (!integerOf(trimmedRight(v.raw_json_token()), ignored)) throw Unreadable{};
        break;
      case od::json_type::boolean:
        take(v.get_bool());
        break;
      case od::json_type::null:
        if (!take(v.is_null())) throw Unreadable{};
        break;
    }
  }

  // A text; the empty text for any other value.
  QString text(od::value& v, int depth) {
    if (kind(v) == od::json_type::string) return textOf(stringOf(v));
    skip(v, depth);
    return {};
  }

  // A text of at least one character.
  bool hasText(od::value& v, int depth) {
    if (v.raw_json_token()[0] == '"') return !stringOf(v).empty();
    skip(v, depth);
    return false;
  }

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
          if (c == ',' || c == '}' || c == ']' || isJsonSpace(c)) return qint64(digits);
          break;
        }
        digits = digits * 10 + d;
      }
    }
    qint64 n = 0;
    if (token[0] != '-' && (token[0] < '0' || token[0] > '9')) {
      skip(v, depth);
    } else if (!integerOf(trimmedRight(token), n)) {
      throw Unreadable{};
    }
    return n;
  }

  bool boolean(od::value& v, int depth) {
    if (kind(v) == od::json_type::boolean) return take(v.get_bool());
    skip(v, depth);
    return false;
  }

  // A text as it is, another value in its JSON form; none for null.
  std::optional<QString> asText(od::value& v, int depth) {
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

  // A word of either provider: its text and its times under the provider's names.
  struct TingwuTimes {
    static constexpr Name start{"startTime"}, end{"endTime"};
  };
  struct QwenTimes {
    static constexpr Name start{"begin_time"}, end{"end_time"};
  };
  template <typename Times>
  FinalSentence::Word word(od::value& v, int depth) {
    FinalSentence::Word w;
    members(v, depth, [&](const Key& key, od::value& m) {
      if (key.is<"text">()) {
        w.hasText = hasText(m, depth + 1);
      } else if (key.is<Times::start>()) {
        w.startTime = integer(m, depth + 1);
      } else if (key.is<Times::end>()) {
        w.endTime = integer(m, depth + 1);
      } else {
        return false;
      }
      return true;
    });
    return w;
  }

  void header(od::value& v, int depth) {
    ProviderEvent::Header& h = e_.header;
    h = {};
    members(v, depth, [&](const Key& key, od::value& m) {
      if (key.is<"event">()) {
        h.event = asText(m, depth + 1);
      } else if (key.is<"name">()) {
        h.name = text(m, depth + 1);
      } else if (key.is<"status">()) {
        h.status = asText(m, depth + 1);
      } else if (key.is<"status_text">()) {
        h.statusText = asText(m, depth + 1);
      } else if (key.is<"error_message">()) {
        h.errorMessage = asText(m, depth + 1);
      } else {
        return false;
      }
      return true;
    });
  }

  void payload(od::value& v, int depth) {
    clearPayload(e_.payload);
    ProviderEvent::Payload& p = e_.payload;
    FinalSentence& s = p.sentence;
    const int in = depth + 1;
    members(v, depth, [&](const Key& key, od::value& m) {
      if (key.is<"result">()) {
        if (kind(m) == od::json_type::string) {
          const std::string_view utf8 = stringOf(m);
          s.result = textOf(utf8);
          s.resultUtf8 = QByteArray(utf8.data(), qsizetype(utf8.size()));
        } else {
          skip(m, in);
          s.result.clear();
          s.resultUtf8.clear();
        }
      } else if (key.is<"begin_time">()) {
        s.beginTime = integer(m, in);
      } else if (key.is<"time">()) {
        s.time = integer(m, in);
      } else if (key.is<"words">()) {
        // Every element is a word; one that is not an object has no text and no times.
        s.words.clear();
        elements(m, in, [&](od::value& w) { s.words.push_back(word<TingwuTimes>(w, in + 1)); });
      } else if (key.is<"stash_result">()) {
        s.stash.clear();
        members(m, in, [&](const Key& k, od::value& t) {
          if (!k.is<"text">()) return false;
          s.stash = text(t, in + 1);
          return true;
        });
      } else if (key.is<"speaker_id">()) {
        s.speakerId = asText(m, in);
      } else if (key.is<"translate_result">()) {
        p.translations.clear();
        elements(m, in, [&](od::value& item) { p.translations.push_back(translation(item, in + 1)); });
      } else if (key.is<"usage">()) {
        p.usage = usage(m, in);
      } else if (key.is<"output">()) {
        p.qwenSentence.reset();
        members(m, in, [&](const Key& k, od::value& n) {
          if (!k.is<"sentence">()) return false;
          p.qwenSentence = qwenSentence(n, in + 1);
          return true;
        });
      } else if (const int i = key.oneOf<"error_message", "ErrorMessage", "message", "Message">(); i >= 0) {
        p.failureMessages[size_t(i)] = asText(m, in);
      } else if (const int j = key.oneOf<"error_code", "ErrorCode", "code", "Code">(); j >= 0) {
        p.failureCodes[size_t(j)] = asText(m, in);
      } else {
        return false;
      }
      return true;
    });
  }

  ProviderEvent::Payload::Translation translation(od::value& v, int depth) {
    ProviderEvent::Payload::Translation t;
    members(v, depth, [&](const Key& key, od::value& m) {
      if (key.is<"text">()) {
        t.text = text(m, depth + 1);
      } else if (key.is<"partial">()) {
        t.partial = boolean(m, depth + 1);
      } else {
        return false;
      }
      return true;
    });
    return t;
  }

  std::optional<ProviderEvent::Payload::Usage> usage(od::value& v, int depth) {
    ProviderEvent::Payload::Usage u;
    const bool object = members(v, depth, [&](const Key& key, od::value& m) {
      if (key.is<"duration">()) {
        u.seconds = integer(m, depth + 1);
      } else if (key.is<"input_tokens">()) {
        u.input = integer(m, depth + 1);
      } else if (key.is<"output_tokens">()) {
        u.output = integer(m, depth + 1);
      } else {
        return false;
      }
      return true;
    });
    if (!object) return std::nullopt;
    return u;
  }

  std::optional<ProviderEvent::Payload::QwenSentence> qwenSentence(od::value& v, int depth) {
    ProviderEvent::Payload::QwenSentence s;
    const bool object = members(v, depth, [&](const Key& key, od::value& m) {
      if (key.is<"text">()) {
        s.text = text(m, depth + 1);
      } else if (key.is<"begin_time">()) {
        s.beginTime = integer(m, depth + 1);
      } else if (key.is<"end_time">()) {
        s.endTime = integer(m, depth + 1);
      } else if (key.is<"words">()) {
        // Only the elements that are objects are words.
        s.words.clear();
        elements(m, depth + 1, [&](od::value& w) {
          if (kind(w) == od::json_type::object) {
            s.words.push_back(word<QwenTimes>(w, depth + 2));
          } else {
            skip(w, depth + 2);
          }
        });
      } else {
        return false;
      }
      return true;
    });
    if (!object) return std::nullopt;
    return s;
  }

  ProviderEvent& e_;
  const char* begin_;  // the line
  const char* end_;
};

}  // namespace

struct ProviderEventReader::Parser {
  od::parser parser;
  std::string padded;  // the line and simdjson's padding after it
};

ProviderEventReader::ProviderEventReader() : parser_(std::make_unique<Parser>()) {}

ProviderEventReader::~ProviderEventReader() = default;

const ProviderEvent* ProviderEventReader::read(QByteArrayView line) {
  // Only an object is an event; anything else need not be read at all.
  if (line.isEmpty() || line.front() != '{') return nullptr;
  Parser& p = *parser_;
  const size_t size = size_t(line.size());
  p.padded.resize(size + simdjson::SIMDJSON_PADDING);
  std::memcpy(p.padded.data(), line.data(), size);
  std::memset(p.padded.data() + size, 0, simdjson::SIMDJSON_PADDING);
  event_.header = {};
  clearPayload(event_.payload);
  bool ok = true;
  try {
    od::document doc = take(p.parser.iterate(p.padded.data(), size, p.padded.size()));
    Walk(event_, p.padded.data(), p.padded.data() + size).root(doc);
  } catch (const Unreadable&) {
    ok = false;
  }
  if (size > kKeptBytes) {
    p.parser = od::parser();
    std::string().swap(p.padded);
  }
  return ok ? &event_ : nullptr;
}

}  // namespace parlivo
