/*
 * Loads libpulse by file name and fills a PulseApi table from it; pulse_api() and pa() share one
 * such table for the process, open_pulse_library() makes separate ones.
 */
#include "audio/pulse/pulse_library.h"

#include "shared/library_on_first_use.h"

namespace orvelle::audio::pulse {
namespace {

void resolve(on_first_use::Symbols& need, PulseApi& api) {
// For strerror this looks up pa_strerror and stores it in api.strerror.
#define ORVELLE_PULSE_RESOLVE(name) need("pa_" #name, api.name);
  ORVELLE_PULSE_FUNCTIONS(ORVELLE_PULSE_RESOLVE)
#undef ORVELLE_PULSE_RESOLVE
}

on_first_use::Library<PulseApi>& library() {
  // Never deleted, so pa() stays usable during static destruction.
  static auto* lib = new on_first_use::Library<PulseApi>({"libpulse.so.0"}, resolve);
  return *lib;
}

}  // namespace

Result<PulseApi> open_pulse_library(const std::string& file) {
  auto opened = on_first_use::open<PulseApi>({file}, resolve);
  if (!opened.ok()) return Error(opened.error);
  return opened.api;
}

Result<const PulseApi*> pulse_api() {
  const auto& opened = library().get();
  if (!opened.ok()) return Error(opened.error);
  return &opened.api;
}

const PulseApi& pa() { return *library().ready(); }

void use_pulse_library(std::string file) { library().use_file(std::move(file)); }

}  // namespace orvelle::audio::pulse
