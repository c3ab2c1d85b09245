// libpulse, opened when the sound server is first asked rather than with the core: it brings
// libsndfile and its codecs with it, and nothing at start-up captures audio.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

#include "common/error.h"

namespace orvelle::audio::pulse {

#define ORVELLE_PULSE_FUNCTIONS(X) \
  X(channel_map_init_extend)       \
  X(context_connect)               \
  X(context_disconnect)            \
  X(context_errno)                 \
  X(context_get_server_info)       \
  X(context_get_sink_info_list)    \
  X(context_get_source_info_list)  \
  X(context_get_state)             \
  X(context_new)                   \
  X(context_rttime_new)            \
  X(context_set_state_callback)    \
  X(context_unref)                 \
  X(operation_cancel)              \
  X(operation_get_state)           \
  X(operation_unref)               \
  X(rtclock_now)                   \
  X(sample_spec_valid)             \
  X(stream_connect_record)         \
  X(stream_cork)                   \
  X(stream_disconnect)             \
  X(stream_drop)                   \
  X(stream_get_latency)            \
  X(stream_get_state)              \
  X(stream_new)                    \
  X(stream_peek)                   \
  X(stream_readable_size)          \
  X(stream_set_overflow_callback)  \
  X(stream_set_read_callback)      \
  X(stream_set_state_callback)     \
  X(stream_unref)                  \
  X(strerror)                      \
  X(threaded_mainloop_free)        \
  X(threaded_mainloop_get_api)     \
  X(threaded_mainloop_lock)        \
  X(threaded_mainloop_new)         \
  X(threaded_mainloop_signal)      \
  X(threaded_mainloop_start)       \
  X(threaded_mainloop_stop)        \
  X(threaded_mainloop_unlock)      \
  X(threaded_mainloop_wait)        \
  X(usec_to_bytes)

// The functions the device layer calls, each named as pa_<name> without the prefix.
struct PulseApi {
#define ORVELLE_PULSE_MEMBER(name) decltype(&pa_##name) name = nullptr;
  ORVELLE_PULSE_FUNCTIONS(ORVELLE_PULSE_MEMBER)
#undef ORVELLE_PULSE_MEMBER
};

// Opens `file` and resolves every function of PulseApi. The error is one line naming the file
// and what the loader said, or the first function the library lacks. The library stays open.
Result<PulseApi> open_pulse_library(const std::string& file);

// The process's libpulse (libpulse.so.0), opened on the first call (thread-safe); a failure is
// kept too, so every later caller gets the same error.
Result<const PulseApi*> pulse_api();

// The opened library; only after pulse_api() succeeded.
const PulseApi& pa();

// Chooses the file the first pulse_api() call opens instead; no effect after that call. For
// tests that run the core without libpulse.
void use_pulse_library(std::string file);

}  // namespace orvelle::audio::pulse
