// Bridge functions of live recognition: the three providers' starts and the stop calls.
#pragma once

#include <string>

#include "api/stream_configs.h"
#include "bridge/sink.h"
#include "common/error.h"
#include "common/speaker_tag.h"
#include "stream/line_sink.h"

namespace orvelle::api::stream {

// The session's lines as events of the caller's stream, which ends when the session lets go.
orvelle::stream::LineSink line_sink(bridge::Sink<std::string> sink);

// Streams the channel's audio to a generic WebSocket service; the stream carries every text
// frame and the core's notices. Returns at once and never fails.
Status start_streaming(std::string address, std::string token, SpeakerTag channel,
                       bridge::Sink<std::string> sink);

// Creates a Tingwu realtime task and streams the channel's audio to its meeting address; the
// task is stopped when streaming ends. Returns at once and never fails.
Status start_tingwu(TingwuStartConfig config, SpeakerTag channel, bridge::Sink<std::string> sink);

// Streams the channel's audio to a Qwen recognition service. Returns at once and never fails.
Status start_qwen(QwenStartConfig config, SpeakerTag channel, bridge::Sink<std::string> sink);

// Asks the channel's session to stop; never fails.
void stop_streaming(SpeakerTag channel);

// Asks every session to stop; never fails.
void stop_all_streaming();

}  // namespace orvelle::api::stream
