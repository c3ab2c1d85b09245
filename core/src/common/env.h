// Environment settings.
#pragma once

#include <optional>
#include <string>

namespace orvelle {

// The variable's value, or none when it is unset.
std::optional<std::string> env_var(const char* name);

// The value when set and not empty, else `fallback`.
std::string env_or(const char* name, const std::string& fallback);

}  // namespace orvelle
