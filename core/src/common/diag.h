// Diagnostics: single lines on standard error ("[storage] db=…"). Never pass a secret.
#pragma once

#include <string_view>

namespace orvelle {

// Writes `line` and a newline to standard error in one write, so lines of different
// threads never interleave.
void diag(std::string_view line);

}  // namespace orvelle
