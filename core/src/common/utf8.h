// UTF-8 helpers.
#pragma once

#include <string>
#include <string_view>

namespace orvelle {

// Whether `s` is well-formed UTF-8.
bool utf8_valid(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid
// subpart, as Unicode recommends).
std::string utf8_lossy(std::string_view s);

// Lower case by Unicode's simple case mapping; invalid bytes become U+FFFD.
std::string to_lower_unicode(std::string_view s);

// Unicode White_Space trimmed from both ends.
std::string_view trim_unicode(std::string_view s);

}  // namespace orvelle
