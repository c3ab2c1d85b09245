// Whether the microphone's echo canceller runs (ORVELLE_AEC).
#pragma once

namespace orvelle::aec {

// False only for exactly "0", or "false" / "off" in any ASCII case (no trimming); true otherwise,
// unset (null) included.
bool parse_enabled(const char* value);

// parse_enabled of ORVELLE_AEC, read at the first call and kept for the process.
bool enabled();

}  // namespace orvelle::aec
