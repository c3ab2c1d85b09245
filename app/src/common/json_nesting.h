// The one nesting rule for JSON that comes from outside the process (extension messages,
// back-end answers, cache and settings files, preferences, provider lines): objects and arrays
// nest at most `kMaxJsonNesting` levels. Parsers, copies, dumps and destructors of JSON trees
// recurse once per level, so a text is measured by a flat scan before any of them sees it.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>
#include <stdexcept>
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

// nlohmann's parse behind the scan: JsonNestingError for a text nested too deep, nlohmann's
// parse_error for one that is not JSON.
nlohmann::ordered_json parseJson(std::string_view text);
nlohmann::ordered_json parseJson(const QString& text);

}  // namespace parlivo
