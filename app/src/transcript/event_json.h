// A small reader of the recognition events (JSON text), made for the intake's hot path: one
// pass over the line's UTF-16 units into a flat list of values, strings left in place unless
// they hold escapes. Read-only. Text that is not exactly one JSON value (RFC 8259) does not
// parse.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace parlivo::event_json {

class Document;

// One value of a document, or an absent one (a missing member, an element past the end).
class Value {
 public:
  enum class Type : uint8_t { Absent, Null, Bool, Number, String, Array, Object };

  Value() = default;

  inline Type type() const;
  bool exists() const { return type() != Type::Absent; }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // The member of an object (the last one of that name, given in ASCII), absent otherwise.
  Value operator[](std::string_view key) const;
  // The name of an object's member (ASCII names compared without copying).
  bool nameIs(std::string_view name) const;
  // First element of an array or first member value of an object; then the next sibling.
  Value first() const;
  Value next() const;

  bool boolean() const;        // false unless a true Bool
  qint64 integer() const;      // a number truncated to an integer; 0 otherwise
  QString text() const;        // a string's content; empty otherwise
  bool textIsEmpty() const;    // a string of no characters (or not a string)
  QStringView source() const;  // the value's JSON text as it stands

 private:
  friend class Document;
  Value(const Document* doc, int32_t index) : doc_(doc), index_(index) {}
  const Document* doc_ = nullptr;
  int32_t index_ = -1;
};

class Document {
 public:
  // Parses `text`; the document keeps a view of it, so the text must outlive the document.
  explicit Document(QStringView text);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  bool ok() const { return ok_; }
  Value root() const { return ok_ ? Value(this, 0) : Value(); }

 private:
  friend class Value;
  friend class Parser;
  // Numbers are read from their text when asked for.
  struct Node {
    Value::Type type = Value::Type::Absent;
    bool boolean = false;
    bool integral = false;              // a number without fraction or exponent
    uint32_t begin = 0, end = 0;        // the value's text
    uint32_t keyBegin = 0, keyEnd = 0;  // a member's name, inside the quotes
    int32_t keyDecoded = -1;            // decoded name when it holds escapes
    int32_t decoded = -1;               // decoded string when it holds escapes
    int32_t firstChild = -1, nextSibling = -1;
  };
  static std::vector<Node>& spareNodes();
  QStringView keyOf(const Node& n) const {
    return n.keyDecoded >= 0 ? QStringView(decoded_[size_t(n.keyDecoded)])
                             : text_.mid(n.keyBegin, n.keyEnd - n.keyBegin);
  }
  QStringView stringOf(const Node& n) const {
    return n.decoded >= 0 ? QStringView(decoded_[size_t(n.decoded)]) : text_.mid(n.begin + 1, n.end - n.begin - 2);
  }

  QStringView text_;
  std::vector<Node> nodes_;
  std::deque<QString> decoded_;
  bool ok_ = false;
};

inline Value::Type Value::type() const {
  return doc_ && index_ >= 0 ? doc_->nodes_[size_t(index_)].type : Type::Absent;
}

}  // namespace parlivo::event_json
