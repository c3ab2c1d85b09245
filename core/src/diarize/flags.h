// The diarizer's two environment switches, each read once per process at first use.
#pragma once

#include <optional>
#include <string>

namespace orvelle::diarize {

// ORVELLE_DIAR_OFFLINE: the end-of-session pass; on unless the value is exactly "0" or empty.
bool offline_enabled();

// ORVELLE_DIAR_LOG: the diagnostic lines of identification and of the end-of-session pass; off
// unless set to something other than "0" or empty.
bool diar_log();

// The rules above for one value (none: unset or not valid UTF-8).
bool offline_flag_value(const std::optional<std::string>& value);
bool log_flag_value(const std::optional<std::string>& value);

}  // namespace orvelle::diarize
