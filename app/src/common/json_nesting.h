// The rules for JSON that comes from outside the process (extension messages, back-end answers,
// cache and settings files, preferences, provider lines), and the reader of it into nlohmann's
// ordered tree. Objects and arrays nest at most `kMaxJsonNesting` levels: parsers, copies, dumps
// and destructors of JSON trees recurse once per level, so a text is measured by a flat scan
// before any of them sees it. An object read by `parseJson` has at most its reader's member
// limit, and the tree is built in time linear in the text: nlohmann's ordered map finds the
// place of every new member by a linear search, which costs the square of an object's width,
// so the reader (json_reader.cpp) keeps a hash of the keys of each object it is reading.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parlivo {

inline constexpr int kMaxJsonNesting = 64;

// A text nested deeper than the limit; the message quotes a short prefix of it only.
class JsonNestingError : public std::runtime_error {
 public:
  explicit JsonNestingError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// True when no object or array of `text` lies deeper than `limit` levels. Strings (with their
// escapes) are skipped; the scan stops at the first level past the limit. Malformed text is
// measured as well as it goes and left to the parser to refuse.
bool jsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);
bool jsonNestingWithin(QByteArrayView text, int limit = kMaxJsonNesting);
bool jsonNestingWithin(QStringView text, int limit = kMaxJsonNesting);

// The error text for `text` refused by the scan: the limit and at most 24 characters of it.
QString jsonNestingMessage(QStringView text);

// Throw JsonNestingError when `text` nests too deep.
void requireJsonNesting(std::string_view text);
void requireJsonNesting(QStringView text);

// The members one object of outside JSON may have: configuration, answers and stored values
// hold a handful.
inline constexpr std::size_t kMaxJsonMembers = 10'000;

// An object wider than its reader's limit.
class JsonWidthError : public std::runtime_error {
 public:
  explicit JsonWidthError(std::size_t limit)
      : std::runtime_error("JSON object with more than " + std::to_string(limit) + " members") {}
};

// The document behind the scan, members in the order written (a key written twice keeps its
// first place and its last value, as nlohmann's own parser does). Throws JsonNestingError,
// JsonWidthError, or nlohmann's parse_error for a text that is not JSON.
nlohmann::ordered_json parseJson(std::string_view text, std::size_t maxMembers = kMaxJsonMembers);
nlohmann::ordered_json parseJson(const QString& text, std::size_t maxMembers = kMaxJsonMembers);

}  // namespace parlivo
