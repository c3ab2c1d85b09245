#include "common/json_nesting.h"

namespace parlivo {
namespace {

constexpr qsizetype kQuotedPrefix = 24;

// Works on UTF-8 bytes and UTF-16 units alike: every delimiter is ASCII.
template <typename Unit>
bool within(const Unit* p, const Unit* end, int limit) {
  int depth = 0;
  bool inString = false;
  for (; p < end; ++p) {
    const auto c = *p;
    if (inString) {
      if (c == Unit('\\')) {
        if (++p == end) break;
      } else if (c == Unit('"')) {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case Unit('"'):
        inString = true;
        break;
      case Unit('['):
      case Unit('{'):
        if (++depth > limit) return false;
        break;
      case Unit(']'):
      case Unit('}'):
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

bool jsonNestingWithin(std::string_view text, int limit) {
  return within(text.data(), text.data() + text.size(), limit);
}

bool jsonNestingWithin(QByteArrayView text, int limit) { return within(text.data(), text.data() + text.size(), limit); }

bool jsonNestingWithin(QStringView text, int limit) {
  const char16_t* begin = text.utf16();
  return within(begin, begin + text.size(), limit);
}

QString jsonNestingMessage(QStringView text) {
  QString prefix = text.left(kQuotedPrefix).toString();
  // Never cut a surrogate pair in two.
  if (!prefix.isEmpty() && prefix.back().isHighSurrogate()) prefix.chop(1);
  if (text.size() > prefix.size()) prefix += QChar(0x2026);
  return QStringLiteral("JSON nested deeper than %1 levels: %2").arg(kMaxJsonNesting).arg(prefix);
}

void requireJsonNesting(std::string_view text) {
  if (jsonNestingWithin(text)) return;
  // Decode only enough bytes for the quoted prefix and one character more: the text may be large.
  const std::string_view head = text.substr(0, kQuotedPrefix * 4 + 4);
  throw JsonNestingError(jsonNestingMessage(QString::fromUtf8(head.data(), qsizetype(head.size()))));
}

void requireJsonNesting(QStringView text) {
  if (!jsonNestingWithin(text)) throw JsonNestingError(jsonNestingMessage(text));
}

}  // namespace parlivo
