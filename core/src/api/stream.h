// Bridge functions of live recognition: each provider's start call, registered from the provider
// table in stream.cpp (add_provider), and the stop calls.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge/function_table.h"
#include "bridge/sink.h"
#include "common/speaker_tag.h"
#include "stream/line_sink.h"
#include "stream/provider.h"

namespace orvelle::api::stream {

// The session's lines as events of the caller's stream, which ends when the session lets go.
orvelle::stream::LineSink line_sink(bridge::Sink<std::string> sink);

// Asks the channel's session to stop; never fails.
void stop_streaming(SpeakerTag channel);

// Asks every session to stop; never fails.
void stop_all_streaming();

// A provider's start as a bridge function: the settings as they are, the lines to the stream.
template <class P, class Settings = orvelle::stream::ProviderSettings<P>>
struct BridgeStart;
template <class P, class... S>
struct BridgeStart<P, std::tuple<S...>> {
  static Status call(S... settings, SpeakerTag channel, bridge::Sink<std::string> sink) {
    return P::start(std::move(settings)..., channel, line_sink(std::move(sink)));
  }
};

// Registers the start call of provider entry `P` (stream/provider.h).
template <orvelle::stream::RecognitionProvider P>
void add_provider(bridge::Registry& r) {
  std::vector<std::string> names(P::settings.begin(), P::settings.end());
  names.insert(names.end(), {"channel", "sink"});
  r.add(std::string(P::start_function), std::move(names), &BridgeStart<P>::call);
}

}  // namespace orvelle::api::stream
