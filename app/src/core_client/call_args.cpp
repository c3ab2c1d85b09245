/*
 * Writes the arguments of a core call straight into one growing byte array as JSON text. The
 * constructor opens the outer list, each << appends a value, and done() closes the list and moves
 * the buffer out. No nesting state is kept: comma() decides from the last byte written whether a
 * separator is due, so each value and name must call it first. Lists and records are built from
 * the same operators between open() and close().
 */
#include "core_client/call_args.h"

#include <charconv>

namespace parlivo {
namespace {

// One byte of ASCII at `o`, escaped where JSON needs it; returns where the next goes.
char* ascii(char* o, char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x20 up other than the quote and the backslash go out as they are, 0x7F included.
  if (u >= 0x20 && c != '"' && c != '\\') {
    *o++ = c;
    return o;
  }
  *o++ = '\\';
  switch (c) {
    case '"': *o++ = '"'; break;
    case '\\': *o++ = '\\'; break;
    case '\n': *o++ = 'n'; break;
    case '\r': *o++ = 'r'; break;
    case '\t': *o++ = 't'; break;
    case '\b': *o++ = 'b'; break;
    case '\f': *o++ = 'f'; break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      *o++ = 'u';
      *o++ = '0';
      *o++ = '0';
      *o++ = kHex[u >> 4];
      *o++ = kHex[u & 15];
    }
  }
  return o;
}

}  // namespace

CallArgs::CallArgs() {
  out_.reserve(256);
  out_ += '[';
}

QByteArray CallArgs::done() && {
  out_ += ']';
  return std::move(out_);
}

void CallArgs::comma() {
  // The constructor's '[' ensures there is a last byte. A text ends with its closing quote, so a
  // bracket or colon inside it is never mistaken for structure: after [5 a comma is added, after [
  // none.
  const char last = out_.back();
  if (last != '[' && last != '{' && last != ':') out_ += ',';
}

CallArgs& CallArgs::name(const char* member) {
  comma();
  out_ += '"';
  // Copied without escaping, so a member name must be plain ASCII with no quote or backslash.
  out_ += member;
  out_ += "\":";
  return *this;
}

void CallArgs::open(char bracket) {
  comma();
  out_ += bracket;
}

void CallArgs::close(char bracket) { out_ += bracket; }

CallArgs& CallArgs::integer(qint64 n) {
  comma();
  // Enough for the longest value, the 20 characters of -9223372036854775808, so the result of
  // to_chars needs no check.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out_.append(digits, qsizetype(r.ptr - digits));
  return *this;
}

CallArgs& CallArgs::unsignedInteger(quint64 n) {
  comma();
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out_.append(digits, qsizetype(r.ptr - digits));
  return *this;
}

CallArgs& CallArgs::operator<<(bool b) {
  comma();
  out_ += b ? QByteArrayView("true") : QByteArrayView("false");
  return *this;
}

CallArgs& CallArgs::operator<<(SpeakerTag t) {
  comma();
  out_ += t == SpeakerTag::SelfSpeaker ? QByteArrayView("\"selfSpeaker\"") : QByteArrayView("\"others\"");
  return *this;
}

// A text as UTF-8 as QString::toUtf8 writes it (an unpaired surrogate becomes '?'), in one pass
// from its UTF-16.
CallArgs& CallArgs::operator<<(const QString& s) {
  comma();
  const qsizetype at = out_.size();
  // Grown once to the worst case, plus two quotes, so the loop writes through a raw pointer
  // without bounds checks; truncate() below cuts the unused rest. For "a\n" 14 bytes are reserved
  // and 5 kept.
  out_.resize(at + 2 + 6 * s.size());  // a unit takes at most six bytes: a control's escape
  char* const begin = out_.data();
  char* o = begin + at;
  *o++ = '"';
  const auto* p = reinterpret_cast<const char16_t*>(s.utf16());
  const char16_t* const end = p + s.size();
  while (p < end) {
    const char16_t u = *p++;
    if (u < 0x80) {
      o = ascii(o, char(u));
    } else if (u < 0x800) {
      *o++ = char(0xC0 | (u >> 6));
      *o++ = char(0x80 | (u & 0x3F));
    } else if (!QChar::isSurrogate(u)) {
      *o++ = char(0xE0 | (u >> 12));
      *o++ = char(0x80 | ((u >> 6) & 0x3F));
      *o++ = char(0x80 | (u & 0x3F));
    } else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
      // A pair consumes two units and gives four bytes: D83D DE00 is U+1F600, written F0 9F 98 80.
      const char32_t c = QChar::surrogateToUcs4(u, *p++);
      *o++ = char(0xF0 | (c >> 18));
      *o++ = char(0x80 | ((c >> 12) & 0x3F));
      *o++ = char(0x80 | ((c >> 6) & 0x3F));
      *o++ = char(0x80 | (c & 0x3F));
    } else {
      *o++ = '?';
    }
  }
  *o++ = '"';
  out_.truncate(o - begin);
  return *this;
}

CallArgs& CallArgs::operator<<(const std::optional<QString>& s) {
  if (s) return *this << *s;
  comma();
  out_ += "null";
  return *this;
}

CallArgs& CallArgs::operator<<(const QStringList& list) {
  open('[');
  for (const QString& s : list) *this << s;
  close(']');
  return *this;
}

// The members of a record go in the order of their names.

CallArgs& CallArgs::operator<<(const HotwordSyncConfig& c) {
  open('{');
  name("accessKeyId") << c.accessKeyId;
  name("accessKeySecret") << c.accessKeySecret;
  name("region") << c.region;
  name("securityToken") << c.securityToken;
  close('}');
  return *this;
}

CallArgs& CallArgs::operator<<(const Hotword& h) {
  open('{');
  name("weight") << h.weight;
  name("word") << h.word;
  close('}');
  return *this;
}

CallArgs& CallArgs::operator<<(const QList<Hotword>& list) {
  open('[');
  for (const Hotword& h : list) *this << h;
  close(']');
  return *this;
}

}  // namespace parlivo
