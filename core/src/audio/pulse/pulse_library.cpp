#include "audio/pulse/pulse_library.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "common/shared_library.h"

namespace orvelle::audio::pulse {
namespace {

std::mutex g_choice_mutex;
std::string g_file = "libpulse.so.0";  // under g_choice_mutex until the first pulse_api()
std::atomic<const PulseApi*> g_opened{nullptr};

}  // namespace

Result<PulseApi> open_pulse_library(const std::string& file) {
  auto handle = open_library(file, "open libpulse");
  if (!handle) {
    const Error& e = handle.error();
    return Error(e.causes().empty() ? e.message() : e.causes().front());
  }
  PulseApi api;
  SymbolResolver need(*handle);
#define ORVELLE_PULSE_RESOLVE(name) need("pa_" #name, api.name);
  ORVELLE_PULSE_FUNCTIONS(ORVELLE_PULSE_RESOLVE)
#undef ORVELLE_PULSE_RESOLVE
  if (need.missing()) return Error(file + " has no " + need.missing());
  return api;
}

Result<const PulseApi*> pulse_api() {
  static std::once_flag once;
  // Never freed: a thread still running at exit may call in after the statics are gone.
  static const Result<PulseApi>* opened = nullptr;
  std::call_once(once, [] {
    std::string file;
    {
      std::lock_guard<std::mutex> lock(g_choice_mutex);
      file = g_file;
    }
    opened = new Result<PulseApi>(open_pulse_library(file));
    if (*opened) g_opened.store(&opened->value(), std::memory_order_release);
  });
  if (!*opened) return opened->error();
  return &opened->value();
}

const PulseApi& pa() { return *g_opened.load(std::memory_order_acquire); }

void use_pulse_library(std::string file) {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  g_file = std::move(file);
}

}  // namespace orvelle::audio::pulse
