/*
 * Turns a setting's text into an on/off switch that defaults to on and is decided once per
 * process.
 */
#include "aec/enabled.h"

#include <cstdlib>
#include <string_view>

namespace orvelle::aec {
namespace {

// Only a is folded to lower case, so b must be passed in lower case: "OFF" matches "off".
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

bool parse_enabled(const char* value) {
  if (value == nullptr) return true;
  const std::string_view v(value);
  return !(v == "0" || equals_ascii_nocase(v, "false") || equals_ascii_nocase(v, "off"));
}

bool enabled() {
  static const bool on = parse_enabled(std::getenv("ORVELLE_AEC"));
  return on;
}

}  // namespace orvelle::aec
