/*
 * Reads environment variables: env_var keeps unset and empty apart, while env_or gives its
 * fallback for both.
 */
#include "common/env.h"

#include <cstdlib>

namespace orvelle {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string env_or(const char* name, const std::string& fallback) {
  auto v = env_var(name);
  return v && !v->empty() ? *v : fallback;
}

}  // namespace orvelle
