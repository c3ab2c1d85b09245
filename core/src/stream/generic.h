// The generic provider: raw PCM16 to any WebSocket service that answers with text.
#pragma once

#include <string>

#include "stream/task.h"

namespace orvelle::stream {

// Starts the channel's generic session ("Token" authorisation, no control frames) and returns
// at once; always succeeds. Problems show up as lines on the sink.
Status start(std::string address, std::string token, SpeakerTag tag, LineSink sink, const StartOptions& opts = {});

}  // namespace orvelle::stream
