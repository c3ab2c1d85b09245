// The Tingwu meeting stream session: create the realtime task, stream the channel's audio to
// the task's meeting address on the common session loop, and stop the task once streaming has
// ended, whatever ended it.
//
// Thread rules: start() is called from a bridge worker; the session task runs on the shared
// recognition runtime, and the two blocking task calls run on threads of their own
// (stream::run_blocking). The task keeps its own copy of the start record; no credential of it
// is written to a line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "stream/provider.h"
#include "stream/provider_task.h"
#include "tingwu/openapi.h"
#include "tingwu/tingwu_start_config.h"

namespace orvelle::tingwu {

// Sent first on every connection; intermediate results when `output_level` is 2 or more.
std::string start_frame(uint32_t output_level);

// Sent once when the session is asked to stop.
inline constexpr std::string_view kStopFrame =
    R"({"header":{"name":"StopTranscription","namespace":"SpeechTranscriber"},"payload":{}})";

// Settings that only tests change.
struct SessionOptions {
  stream::StartOptions start;  // loop timings, TLS, runtime
  CallOptions calls;           // time limits of the create and stop calls
};

// Claims the channel and spawns the session task; returns at once and always succeeds. The
// stream carries the "[tingwu:…]" notices and the loop's lines, and ends after the stop call.
Status start(TingwuStartConfig config, SpeakerTag channel, stream::LineSink sink, const SessionOptions& opts = {});

// The provider's entry (stream/provider.h).
struct TingwuProvider {
  static constexpr std::string_view start_function = "api::stream::start_tingwu";
  static constexpr std::array<std::string_view, 1> settings = {"config"};
  static Status start(TingwuStartConfig config, SpeakerTag channel, stream::LineSink sink) {
    return tingwu::start(std::move(config), channel, std::move(sink));
  }
};

}  // namespace orvelle::tingwu
