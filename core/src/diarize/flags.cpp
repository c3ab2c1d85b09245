/*
 * Turns two environment variables into cached switches with opposite defaults when unset.
 */
#include "diarize/flags.h"

#include "common/env.h"
#include "common/utf8.h"

namespace orvelle::diarize {
namespace {

std::optional<std::string> unicode_env(const char* name) {
  auto v = env_var(name);
  // If lossy decoding changes the value, it was not valid UTF-8 and counts as unset, which leaves
  // the offline pass on and the logging off.
  if (v && utf8_lossy(*v) != *v) return std::nullopt;
  return v;
}

}  // namespace

bool offline_flag_value(const std::optional<std::string>& value) {
  return !value || !(value->empty() || *value == "0");
}

bool log_flag_value(const std::optional<std::string>& value) { return value && !(value->empty() || *value == "0"); }

bool offline_enabled() {
  static const bool on = offline_flag_value(unicode_env("ORVELLE_DIAR_OFFLINE"));
  return on;
}

bool diar_log() {
  static const bool on = log_flag_value(unicode_env("ORVELLE_DIAR_LOG"));
  return on;
}

}  // namespace orvelle::diarize
