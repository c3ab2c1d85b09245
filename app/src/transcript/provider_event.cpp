#include "transcript/provider_event.h"

#include <simdjson.h>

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

constexpr std::array<std::string_view, 4> kMessageKeys{"error_message", "ErrorMessage", "message", "Message"};
constexpr std::array<std::string_view, 4> kCodeKeys{"error_code", "ErrorCode", "code", "Code"};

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

template <size_t N>
int indexOf(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (size_t i = 0; i < N; ++i)
    if (keys[i] == key) return int(i);
  return -1;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmedRight(std::string_view s) {
  while (!s.empty() && isJsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Whether `s` is a number as RFC 8259 spells it; `out` is the number truncated to an integer,
// 0 beyond the range of one. (A flag and an out value: an optional comes back through memory.)
bool integerOf(std::string_view s, qint64& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* const digits = p;
  quint64 v = 0;  // exact while it has at most 18 digits
  if (p < end && *p == '0') {
    ++p;
  } else {
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + quint64(*p++ - '0');
    if (p == digits) return false;
  }
  const char* const integerEnd = p;
  bool integral = true;
  auto moreDigits = [&] {
    const char* from = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > from;
  };
  if (p < end && *p == '.') {
    ++p;
    if (!moreDigits()) return false;
    integral = false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!moreDigits()) return false;
    integral = false;
  }
  if (p != end) return false;
  out = 0;
  if (integral && integerEnd - digits <= 18) {
    out = negative ? -qint64(v) : qint64(v);
    return true;
  }
  const char* first = s.data();
  if (integral) {
    long long exact = 0;
    const auto r = std::from_chars(first, end, exact);
    if (r.ec == std::errc() && r.ptr == end) {
      out = exact;
      return true;
    }
  }
  double d = 0;
  if (std::from_chars(first, end, d).ptr != end) return true;
  const double t = std::trunc(d);
  if (t > -9.2e18 && t < 9.2e18) out = qint64(t);
  return true;
}

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The content of a string that begins at `quoted` (its opening quote or, for a key, just after
// it), when it holds no escape. The input has passed simdjson's first stage, so every string in
// it is closed and its bytes are valid UTF-8 without control characters.
std::optional<std::string_view> plainString(const char* content) {
  size_t n = 0;
  while (content[n] != '"' && content[n] != '\\') ++n;
  if (content[n] == '\\') return std::nullopt;
  return std::string_view(content, n);
}

// One pass over a line's values: every value is checked as a strict reader would check it
// (strings unescaped, numbers and literals spelled right, nesting within the limit), and the
// members the intake uses are kept on the way. Each reader takes a value and its depth.
class Walk {
 public:
  Walk(ProviderEvent& event, const char* end) : e_(event), end_(end) {}

  void root(od::document& doc) {
    od::object root = take(doc.get_object());
    for (auto member : root) {
      od::field&& f = inPlace(member);
      const std::string_view key = keyOf(f);
      od::value& v = f.value();
      if (key == "header") {
        header(v, 2);
      } else if (key == "payload") {
        payload(v, 2);
      } else {
        skip(v, 2);
      }
    }
    // Anything after the object.
    if (!doc.current_location().error()) throw Unreadable{};
  }

  static void resetHeader(ProviderEvent& e) {
    e.event.reset();
    e.name.clear();
    e.status.reset();
    e.statusText.reset();
    e.errorMessage.reset();
  }

  static void resetPayload(ProviderEvent& e) {
    FinalSentence& s = e.sentence;
    s.result.clear();
    s.beginTime = s.time = 0;
    s.words.clear();
    s.stash.clear();
    s.speakerId.reset();
    e.translations.clear();
    e.failureMessages = {};
    e.failureCodes = {};
    e.usage.reset();
    e.qwenSentence.reset();
  }

 private:
  static od::json_type kind(od::value& v) { return take(v.type()); }

  // Names and texts without escapes are read where they stand; the others are unescaped.
  static std::string_view keyOf(od::field& f) {
    if (auto plain = plainString(f.key().raw())) return *plain;
    return take(f.unescaped_key());
  }

  // Consumes the string (left alone, simdjson would take a string before a colon for a name).
  // Its token runs from the opening quote to the closing one, then white space.
  static std::string_view stringOf(od::value& v) {
    const std::string_view token = trimmedRight(v.raw_json_token());
    const std::string_view content = token.substr(1, token.size() - 2);
    if (std::memchr(content.data(), '\\', content.size()) == nullptr) {
      take(v.get_raw_json_string());
      return content;
    }
    return take(v.get_string());
  }

  static void enter(int depth) {
    if (depth > ProviderEventReader::kMaxDepth) throw Unreadable{};
  }

  // Calls use(key, value) for each member of an object; a member it does not use (false) is
  // skipped. Any other value is skipped. True for an object.
  template <typename Use>
  bool members(od::value& v, int depth, Use&& use) {
    if (kind(v) != od::json_type::object) {
      skip(v, depth);
      return false;
    }
    enter(depth);
    od::object object = take(v.get_object());
    for (auto member : object) {
      od::field&& f = inPlace(member);
      const std::string_view key = keyOf(f);
      od::value& child = f.value();
      if (!use(key, child)) skip(child, depth + 1);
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
    enter(depth);
    od::array array = take(v.get_array());
    for (auto element : array) {
      od::value&& child = inPlace(element);
      use(child);
    }
  }

  void skip(od::value& v, int depth) {
    switch (kind(v)) {
      case od::json_type::object:
        members(v, depth, [](std::string_view, od::value&) { return false; });
        break;
      case od::json_type::array:
        elements(v, depth, [&](od::value& child) { skip(child, depth + 1); });
        break;
      case od::json_type::string:
        stringOf(v);
        break;
      case od::json_type::number: {
        qint64 ignored = 0;
        if (!integerOf(trimmedRight(v.raw_json_token()), ignored)) throw Unreadable{};
        break;
      }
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
    if (kind(v) != od::json_type::string) {
      skip(v, depth);
      return {};
    }
    return fromUtf8(stringOf(v));
  }

  // A text of at least one character.
  bool hasText(od::value& v, int depth) {
    if (kind(v) != od::json_type::string) {
      skip(v, depth);
      return false;
    }
    return !stringOf(v).empty();
  }

  // A number truncated to an integer; 0 for any other value.
  qint64 integer(od::value& v, int depth) {
    if (kind(v) != od::json_type::number) {
      skip(v, depth);
      return 0;
    }
    qint64 n = 0;
    if (!integerOf(trimmedRight(v.raw_json_token()), n)) throw Unreadable{};
    return n;
  }

  bool boolean(od::value& v, int depth) {
    if (kind(v) != od::json_type::boolean) {
      skip(v, depth);
      return false;
    }
    return take(v.get_bool());
  }

  // A text as it is, another value in its JSON form; none for null.
  std::optional<QString> asText(od::value& v, int depth) {
    switch (kind(v)) {
      case od::json_type::string:
        return fromUtf8(stringOf(v));
      case od::json_type::null:
        skip(v, depth);
        return std::nullopt;
      case od::json_type::number:
      case od::json_type::boolean: {
        const std::string_view token = trimmedRight(v.raw_json_token());
        skip(v, depth);
        return fromUtf8(token);
      }
      case od::json_type::object:
      case od::json_type::array: {
        const char* from = v.raw_json_token().data();
        skip(v, depth);
        // The container ends before the next token, past the space in between.
        const char* to = nullptr;
        if (v.current_location().get(to) != simdjson::SUCCESS) to = end_;
        while (to > from && isJsonSpace(to[-1])) --to;
        return fromUtf8(std::string_view(from, size_t(to - from)));
      }
    }
    return std::nullopt;
  }

  void header(od::value& v, int depth) {
    resetHeader(e_);
    const int in = depth + 1;
    members(v, depth, [&](std::string_view key, od::value& c) {
      if (key == "event") {
        e_.event = asText(c, in);
      } else if (key == "name") {
        e_.name = text(c, in);
      } else if (key == "status") {
        e_.status = asText(c, in);
      } else if (key == "status_text") {
        e_.statusText = asText(c, in);
      } else if (key == "error_message") {
        e_.errorMessage = asText(c, in);
      } else {
        return false;
      }
      return true;
    });
  }

  void payload(od::value& v, int depth) {
    resetPayload(e_);
    FinalSentence& s = e_.sentence;
    const int in = depth + 1;
    members(v, depth, [&](std::string_view key, od::value& c) {
      int i = -1;
      if (key == "result") {
        s.result = text(c, in);
      } else if (key == "begin_time") {
        s.beginTime = integer(c, in);
      } else if (key == "time") {
        s.time = integer(c, in);
      } else if (key == "words") {
        tingwuWords(c, in);
      } else if (key == "stash_result") {
        s.stash.clear();
        members(c, in, [&](std::string_view k, od::value& m) {
          if (k != "text") return false;
          s.stash = text(m, in + 1);
          return true;
        });
      } else if (key == "speaker_id") {
        s.speakerId = asText(c, in);
      } else if (key == "translate_result") {
        translations(c, in);
      } else if (key == "usage") {
        usage(c, in);
      } else if (key == "output") {
        output(c, in);
      } else if ((i = indexOf(kMessageKeys, key)) >= 0) {
        e_.failureMessages[size_t(i)] = asText(c, in);
      } else if ((i = indexOf(kCodeKeys, key)) >= 0) {
        e_.failureCodes[size_t(i)] = asText(c, in);
      } else {
        return false;
      }
      return true;
    });
  }

  // Every element is a word; one that is not an object has no text and no times.
  void tingwuWords(od::value& v, int depth) {
    e_.sentence.words.clear();
    elements(v, depth, [&](od::value& w) {
      FinalSentence::Word word;
      members(w, depth + 1, [&](std::string_view key, od::value& m) {
        if (key == "text") {
          word.hasText = hasText(m, depth + 2);
        } else if (key == "startTime") {
          word.startTime = integer(m, depth + 2);
        } else if (key == "endTime") {
          word.endTime = integer(m, depth + 2);
        } else {
          return false;
        }
        return true;
      });
      e_.sentence.words.push_back(word);
    });
  }

  void translations(od::value& v, int depth) {
    e_.translations.clear();
    elements(v, depth, [&](od::value& item) {
      ProviderEvent::Translation t;
      members(item, depth + 1, [&](std::string_view key, od::value& m) {
        if (key == "text") {
          t.text = text(m, depth + 2);
        } else if (key == "partial") {
          t.partial = boolean(m, depth + 2);
        } else {
          return false;
        }
        return true;
      });
      e_.translations.push_back(std::move(t));
    });
  }

  void usage(od::value& v, int depth) {
    ProviderEvent::Usage u;
    const bool object = members(v, depth, [&](std::string_view key, od::value& m) {
      if (key == "duration") {
        u.seconds = integer(m, depth + 1);
      } else if (key == "input_tokens") {
        u.input = integer(m, depth + 1);
      } else if (key == "output_tokens") {
        u.output = integer(m, depth + 1);
      } else {
        return false;
      }
      return true;
    });
    if (object) {
      e_.usage = u;
    } else {
      e_.usage.reset();
    }
  }

  void output(od::value& v, int depth) {
    e_.qwenSentence.reset();
    members(v, depth, [&](std::string_view key, od::value& m) {
      if (key != "sentence") return false;
      qwenSentence(m, depth + 1);
      return true;
    });
  }

  void qwenSentence(od::value& v, int depth) {
    ProviderEvent::QwenSentence s;
    const int in = depth + 1;
    const bool object = members(v, depth, [&](std::string_view key, od::value& m) {
      if (key == "text") {
        s.text = text(m, in);
      } else if (key == "begin_time") {
        s.beginTime = integer(m, in);
      } else if (key == "end_time") {
        s.endTime = integer(m, in);
      } else if (key == "words") {
        s.words.clear();
        // Only the elements that are objects are words.
        elements(m, in, [&](od::value& w) {
          if (kind(w) != od::json_type::object) {
            skip(w, in + 1);
            return;
          }
          FinalSentence::Word word;
          members(w, in + 1, [&](std::string_view k, od::value& f) {
            if (k == "text") {
              word.hasText = hasText(f, in + 2);
            } else if (k == "begin_time") {
              word.startTime = integer(f, in + 2);
            } else if (k == "end_time") {
              word.endTime = integer(f, in + 2);
            } else {
              return false;
            }
            return true;
          });
          s.words.push_back(word);
        });
      } else {
        return false;
      }
      return true;
    });
    if (object) {
      e_.qwenSentence = std::move(s);
    } else {
      e_.qwenSentence.reset();
    }
  }

  ProviderEvent& e_;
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
  Walk::resetHeader(event_);
  Walk::resetPayload(event_);
  bool ok = true;
  try {
    od::document doc = take(p.parser.iterate(p.padded.data(), size, p.padded.size()));
    Walk(event_, p.padded.data() + size).root(doc);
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
