// The generic provider: raw PCM16 to any WebSocket service that answers with text.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "stream/provider.h"
#include "stream/provider_task.h"

namespace orvelle::stream {

// Starts the channel's generic session ("Token" authorisation, no control frames) and returns
// at once; always succeeds. Problems show up as lines on the sink.
Status start(std::string address, std::string token, SpeakerTag tag, LineSink sink, const StartOptions& opts = {});

// The provider's entry (stream/provider.h): the channel's audio to a generic WebSocket service;
// the stream carries every text frame and the core's notices.
struct GenericProvider {
  static constexpr std::string_view start_function = "api::stream::start_streaming";
  static constexpr std::array<std::string_view, 2> settings = {"address", "token"};
  static Status start(std::string address, std::string token, SpeakerTag channel, LineSink sink) {
    return stream::start(std::move(address), std::move(token), channel, std::move(sink));
  }
};

}  // namespace orvelle::stream
