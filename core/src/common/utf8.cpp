/*
 * Checks, repairs, lower-cases and trims UTF-8 text. The public functions share one strict
 * decoder, which reports either a code point with its length or how many bytes to skip, so their
 * loops advance on bad input too. They differ in what they do with an invalid sequence: validation
 * fails, the lossy copy and lower-casing substitute U+FFFD, and trimming stops there.
 */
#include "common/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace orvelle {
namespace {

// Decodes one code point at s[i]. Returns its length, or 0 for an invalid sequence, in which
// case `bad` is the length of the maximal invalid subpart to replace (at least 1).
size_t decode(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t need;
  char32_t min;
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; 80 to BF cannot
  // start a character.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, min = 0x800, cp = b0 & 0x0F;
    // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
    // encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, min = 0x10000, cp = b0 & 0x07;
    // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  (void)min;
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<uint8_t>(s[i + k]);
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, as it may start a character: in E2 82 41, bad is 2 and
      // 41 is decoded next.
      bad = k;
      return 0;
    }
    // E2 82 AC builds up as 2, then 82, then 20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  return need + 1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// glibc's C.UTF-8 locale carries Unicode's case tables; made once, never freed.
locale_t unicode_locale() {
  // If the locale cannot be made this stays null, and to_lower_unicode then changes ASCII letters
  // only.
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t loc = unicode_locale();
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t bad = 0;
    size_t n = decode(s, i, cp, bad);
    if (n == 0) {
      encode(0xFFFD, out);
      i += bad;
      continue;
    }
    i += n;
    char32_t lower = cp;
    if (cp >= 'A' && cp <= 'Z') {
      lower = cp + 32;
    } else if (cp >= 0x80 && loc != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    }
    encode(lower, out);
  }
  return out;
}

bool utf8_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t bad = 0;
    const size_t n = decode(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  // Just a starting size: one invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t bad = 0;
    size_t n = decode(s, i, cp, bad);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    size_t bad = 0;
    size_t n = decode(s, start, cp, bad);
    if (n == 0 || !is_white_space(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t p = end - 1;
    while (p > start && (static_cast<uint8_t>(s[p]) & 0xC0) == 0x80) --p;
    char32_t cp;
    size_t bad = 0;
    size_t n = decode(s, p, cp, bad);
    // The length check catches stray continuation bytes: for a space followed by 80, the step back
    // lands on the space, but its length of 1 does not reach end, so nothing is trimmed.
    if (n == 0 || p + n != end || !is_white_space(cp)) break;
    end = p;
  }
  // The result points into the caller's bytes and must not outlive them.
  return s.substr(start, end - start);
}

}  // namespace orvelle
