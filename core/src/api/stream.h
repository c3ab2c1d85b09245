// Bridge functions of live recognition: each provider's start call (registered from the provider
// table in stream.cpp) and the stop calls.
#pragma once

#include <string>

#include "bridge/sink.h"
#include "common/speaker_tag.h"
#include "stream/line_sink.h"

namespace orvelle::api::stream {

// The session's lines as events of the caller's stream, which ends when the session lets go.
orvelle::stream::LineSink line_sink(bridge::Sink<std::string> sink);

// Asks the channel's session to stop; never fails.
void stop_streaming(SpeakerTag channel);

// Asks every session to stop; never fails.
void stop_all_streaming();

}  // namespace orvelle::api::stream
