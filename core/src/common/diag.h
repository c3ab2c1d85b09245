// Diagnostics: single lines on standard error ("[storage] db=…"). Never pass a secret.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvelle {

// Writes `line` and a newline to standard error in one write, so lines of different
// threads never interleave.
void diag(std::string_view line);

// A text from outside (a service's answer or error) as a diagnostic quotes it: whole up to
// kDiagTextChars characters, else its first kDiagTextChars and "…" (the interface cuts the
// outside texts of its log lines the same way).
inline constexpr size_t kDiagTextChars = 2000;
std::string diag_text(std::string_view utf8);

}  // namespace orvelle
