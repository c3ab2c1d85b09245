/*
 * Parses one JSON text into a flat list of nodes and reads values from it. Parser walks the text
 * once, adding a container's node before those of its members and joining them by index through
 * firstChild and nextSibling. Nodes hold positions in the text; only strings with escapes get a
 * decoded copy, and numbers are converted when integer() is called. Value is a document and a node
 * index, and lookups that find nothing return a Value that does not exist, so they can be chained.
 */
#include "transcript/event_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/json_nesting.h"

namespace parlivo::event_json {

using Type = Value::Type;

namespace {
constexpr int kMaxDepth = kMaxJsonNesting;

int hexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A recursive descent parser: each reading method starts with p_ on the first character of its
// item and on success leaves it just past the last. A false result ends the whole parse, so
// failing methods need not restore p_ or remove nodes they added.
class Parser {
 public:
  explicit Parser(Document& doc)
      : d_(doc),
        begin_(reinterpret_cast<const char16_t*>(doc.text_.utf16())),
        p_(begin_),
        end_(begin_ + doc.text_.size()) {}

  bool run() {
    // An estimate of one node per 8 characters: a text of 800 reserves 108. A denser text merely
    // makes the vector grow.
    d_.nodes_.reserve(d_.text_.size() / 8 + 8);
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    // Anything but white space after the top value makes the text invalid.
    return p_ == end_;
  }

 private:
  // The reference lasts only until the next add(), which may move the vector's storage. That is
  // why the parser keeps indexes and looks nodes up again.
  Document::Node& node(int32_t i) { return d_.nodes_[size_t(i)]; }
  uint32_t pos() const { return uint32_t(p_ - begin_); }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  int32_t add(Type type) {
    d_.nodes_.emplace_back();
    d_.nodes_.back().type = type;
    // Takes the current position as the value's start, so add() must run before p_ moves past the
    // first character.
    d_.nodes_.back().begin = pos();
    return int32_t(d_.nodes_.size() - 1);
  }

  // On success the value's own node is the first one added, ahead of its descendants. object() and
  // array() rely on this to know a child's index before parsing it.
  bool value(int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        // The node's span includes both quotes, unlike a key's span, which string() reports
        // without them.
        const int32_t i = add(Type::String);
        int32_t decoded = -1;
        uint32_t from = 0, to = 0;
        if (!string(decoded, from, to)) return false;
        node(i).decoded = decoded;
        node(i).end = pos();
        return true;
      }
      case 't':
        return literal("true", Type::Bool, true);
      case 'f':
        return literal("false", Type::Bool, false);
      case 'n':
        return literal("null", Type::Null, false);
      default:
        // Other characters end up here too, such as a stray letter or a closing bracket, and fail
        // because no digit follows.
        return number();
    }
  }

  bool literal(std::string_view word, Type type, bool truth) {
    // Checked first so that the comparison stays within the text. What follows the word is left to
    // the caller: "truex" matches here, then fails for want of a comma, a closing bracket or the
    // end.
    if (size_t(end_ - p_) < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (p_[k] != char16_t(word[k])) return false;
    const int32_t i = add(type);
    node(i).boolean = truth;
    p_ += word.size();
    node(i).end = pos();
    return true;
  }

  bool digits() {
    const char16_t* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }

  bool number() {
    const int32_t i = add(Type::Number);
    if (p_ < end_ && *p_ == '-') ++p_;
    // A leading zero stands alone: "012" is read as 0, and the caller then fails on the 1.
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      // The flag records the notation, not the value: 1.0 and 1e3 are not integral, and integer()
      // converts them through a double.
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      integral = false;
    }
    Document::Node& n = node(i);
    n.end = pos();
    n.integral = integral;
    return true;
  }

  // At the opening quote; leaves the content's span (no escapes) or its decoded text.
  bool string(int32_t& decoded, uint32_t& from, uint32_t& to) {
    ++p_;
    from = pos();
    const char16_t* start = p_;
    const char16_t* q = p_;
    const char16_t* const end = end_;
    // Scans without copying. A string with no escape finishes from this span and leaves `decoded`
    // at -1.
    while (q < end) {
      const char16_t c = *q;
      if (c == u'"' || c == u'\\' || c < 0x20) break;
      ++q;
    }
    p_ = q;
    if (p_ >= end_ || *p_ < 0x20) return false;
    if (*p_ == u'"') {
      to = pos();
      ++p_;
      return true;
    }
    // At the first backslash the part already scanned is copied, and the loop below goes on from
    // there character by character.
    QString out(reinterpret_cast<const QChar*>(start), qsizetype(p_ - start));
    while (p_ < end_ && *p_ != u'"') {
      const char16_t c = *p_;
      if (c < 0x20) return false;
      if (c != u'\\') {
        out += QChar(c);
        ++p_;
        continue;
      }
      if (++p_ >= end_) return false;
      switch (*p_++) {
        case u'"':
          out += QLatin1Char('"');
          break;
        case u'\\':
          out += QLatin1Char('\\');
          break;
        case u'/':
          out += QLatin1Char('/');
          break;
        case u'b':
          out += QLatin1Char('\b');
          break;
        case u'f':
          out += QLatin1Char('\f');
          break;
        case u'n':
          out += QLatin1Char('\n');
          break;
        case u'r':
          out += QLatin1Char('\r');
          break;
        case u't':
          out += QLatin1Char('\t');
          break;
        case u'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != u'\\' || p_[1] != u'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          // QString stores UTF-16, so a code point above 0xFFFF goes back in as two units.
          if (QChar::requiresSurrogates(cp)) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
          } else {
            out += QChar(char16_t(cp));
          }
          break;
        }
        default:
          return false;
      }
    }
    if (p_ >= end_) return false;
    to = pos();
    ++p_;
    d_.decoded_.push_back(std::move(out));
    decoded = int32_t(d_.decoded_.size() - 1);
    return true;
  }

  // Needs exactly four digits, in either case: "00e9" gives 0xE9.
  bool hex4(char32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hexDigit(*p_++);
      if (h < 0) return false;
      out = (out << 4) | char32_t(h);
    }
    return true;
  }

  // Links `child` after `previous` (or first) under `parent`.
  void link(int32_t parent, int32_t& previous, int32_t child) {
    if (previous < 0) {
      node(parent).firstChild = child;
    } else {
      node(previous).nextSibling = child;
    }
    previous = child;
  }

  // At `close`: steps over it and ends the container `i`.
  bool closes(char16_t close, int32_t i) {
    // On a mismatch nothing moves, so the caller can try something else at the same place.
    if (p_ >= end_ || *p_ != close) return false;
    ++p_;
    node(i).end = pos();
    return true;
  }

  // After a member: steps over a comma and the space after it.
  bool comma() {
    if (p_ >= end_ || *p_ != ',') return false;
    ++p_;
    skipSpace();
    return true;
  }

  bool object(int depth) {
    // Bounds the recursion and with it the stack. The top value has depth 0, so kMaxDepth nested
    // containers are accepted and one more is refused.
    if (depth >= kMaxDepth) return false;
    const int32_t i = add(Type::Object);
    ++p_;
    skipSpace();
    int32_t previous = -1;
    // An empty object ends here. After a comma the loop insists on another key, so {"a":1,} is
    // refused.
    if (closes('}', i)) return true;
    for (;;) {
      if (p_ >= end_ || *p_ != '"') return false;
      int32_t keyDecoded = -1;
      uint32_t keyFrom = 0, keyTo = 0;
      if (!string(keyDecoded, keyFrom, keyTo)) return false;
      skipSpace();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skipSpace();
      // The index that value() is about to give the member's node.
      const int32_t child = int32_t(d_.nodes_.size());
      if (!value(depth + 1)) return false;
      // The key is read before the member's node exists, so it is filled in once value() has added
      // that node.
      node(child).keyBegin = keyFrom;
      node(child).keyEnd = keyTo;
      node(child).keyDecoded = keyDecoded;
      link(i, previous, child);
      skipSpace();
      if (comma()) continue;
      return closes('}', i);
    }
  }

  bool array(int depth) {
    if (depth >= kMaxDepth) return false;
    const int32_t i = add(Type::Array);
    ++p_;
    skipSpace();
    int32_t previous = -1;
    if (closes(']', i)) return true;
    for (;;) {
      // As in object(), the next free index is the element's. In [1,] the value expected after the
      // comma is a bracket, which number() refuses.
      const int32_t child = int32_t(d_.nodes_.size());
      if (!value(depth + 1)) return false;
      link(i, previous, child);
      skipSpace();
      if (comma()) continue;
      return closes(']', i);
    }
  }

  Document& d_;
  const char16_t* begin_;
  const char16_t* p_;
  const char16_t* end_;
};

// The node list of the last document, kept for the next one: lines come one after another on
// one thread, and a new list of this size for every line costs more than the parse.
std::vector<Document::Node>& Document::spareNodes() {
  static thread_local std::vector<Node> spare;
  return spare;
}

Document::Document(QStringView text) : text_(text) {
  // Takes over the spare list's storage; clear() drops the old nodes but keeps the capacity. A
  // second Document alive on the same thread finds the spare empty and allocates its own.
  nodes_.swap(spareNodes());
  nodes_.clear();
  // Positions are stored in 32 bits, so a text too long for them is not parsed.
  if (size_t(text.size()) >= std::numeric_limits<uint32_t>::max()) return;
  ok_ = Parser(*this).run();
  // A failed parse may have left half-linked nodes, which must not be readable.
  if (!ok_) nodes_.clear();
}

Document::~Document() {
  // The larger of the two lists is kept, so a small document does not replace the storage of a big
  // one.
  if (nodes_.capacity() >= spareNodes().capacity()) spareNodes().swap(nodes_);
}

namespace {
// Compares each byte of `key` with one UTF-16 unit, so keys are to be given in ASCII; a UTF-8
// sequence of several bytes would not match its character.
bool sameName(QStringView name, std::string_view key) {
  if (size_t(name.size()) != key.size()) return false;
  const char16_t* u = reinterpret_cast<const char16_t*>(name.utf16());
  for (size_t k = 0; k < key.size(); ++k)
    if (u[k] != char16_t(static_cast<unsigned char>(key[k]))) return false;
  return true;
}
}  // namespace

bool Value::nameIs(std::string_view name) const {
  return exists() && sameName(doc_->keyOf(doc_->nodes_[size_t(index_)]), name);
}

Value Value::operator[](std::string_view key) const {
  if (type() != Type::Object) return {};
  int32_t found = -1;
  for (int32_t c = doc_->nodes_[size_t(index_)].firstChild; c >= 0; c = doc_->nodes_[size_t(c)].nextSibling) {
    // The search goes on after a match, so the last of several equal keys wins: in {"a":1,"a":2}
    // the key "a" gives 2. Each lookup walks all members.
    if (sameName(doc_->keyOf(doc_->nodes_[size_t(c)]), key)) found = c;
  }
  return found >= 0 ? Value(doc_, found) : Value();
}

Value Value::first() const {
  const Type t = type();
  if (t != Type::Array && t != Type::Object) return {};
  const int32_t c = doc_->nodes_[size_t(index_)].firstChild;
  // An empty container gives a Value that does not exist, as next() does after the last member, so
  // a loop can end on exists().
  return c >= 0 ? Value(doc_, c) : Value();
}

Value Value::next() const {
  if (!exists()) return {};
  const int32_t s = doc_->nodes_[size_t(index_)].nextSibling;
  return s >= 0 ? Value(doc_, s) : Value();
}

bool Value::boolean() const { return type() == Type::Bool && doc_->nodes_[size_t(index_)].boolean; }

qint64 Value::integer() const {
  if (type() != Type::Number) return 0;
  const auto& n = doc_->nodes_[size_t(index_)];
  const char16_t* p = reinterpret_cast<const char16_t*>(doc_->text_.utf16()) + n.begin;
  const size_t length = n.end - n.begin;
  // 18 characters hold at most 999999999999999999, well below the qint64 limit of about 9.22e18,
  // so the loop needs no overflow check.
  if (n.integral && length <= 18) {
    // The common case: a plain integer that cannot overflow.
    size_t k = 0;
    const bool negative = p[0] == u'-';
    if (negative) ++k;
    qint64 v = 0;
    for (; k < length; ++k) v = v * 10 + (p[k] - u'0');
    return negative ? -v : v;
  }
  // The number's text is ASCII: narrowed for the converters.
  std::string digits(length, '0');
  for (size_t k = 0; k < length; ++k) digits[k] = char(p[k]);
  const char* first = digits.data();
  const char* last = first + length;
  if (n.integral) {
    long long v = 0;
    const auto r = std::from_chars(first, last, v);
    // An integer too large for long long falls through to the double below, where the range check
    // turns it into 0.
    if (r.ec == std::errc() && r.ptr == last) return v;
  }
  double d = 0;
  const auto r = std::from_chars(first, last, d);
  if (r.ptr != last) return 0;
  // Fractions are cut towards zero: 2.7 gives 2 and -2.7 gives -2, while 1e3 gives 1000.
  const double t = std::trunc(d);
  // Converting a double outside the qint64 range is undefined, so such values give 0. Written as a
  // negation, the test would also catch NaN.
  if (!(t > -9.2e18 && t < 9.2e18)) return 0;
  return qint64(t);
}

QString Value::text() const {
  if (type() != Type::String) return {};
  return doc_->stringOf(doc_->nodes_[size_t(index_)]).toString();
}

bool Value::textIsEmpty() const {
  // A missing value or one of another type counts as empty, so false means a string with content.
  return type() != Type::String || doc_->stringOf(doc_->nodes_[size_t(index_)]).empty();
}

QStringView Value::source() const {
  if (!exists()) return {};
  const auto& n = doc_->nodes_[size_t(index_)];
  // The raw JSON as written: strings keep their quotes and escapes, containers their brackets.
  return doc_->text_.mid(n.begin, n.end - n.begin);
}

}  // namespace parlivo::event_json
