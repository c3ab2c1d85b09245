#include "api/stream.h"

#include <tuple>
#include <vector>

#include "api/register.h"
#include "qwen/session.h"
#include "stream/generic.h"
#include "stream/provider.h"
#include "stream/registry.h"
#include "tingwu/meeting_session.h"

namespace orvelle::api::stream {

namespace {

// The recognition providers: one entry each (stream/provider.h), whose start call is registered
// from it. A provider is its folder and its entry here.
using Providers = std::tuple<orvelle::stream::GenericProvider, tingwu::TingwuProvider, qwen::QwenProvider>;

// A provider's start as a bridge function: the settings as they are, the lines to the stream.
template <class P, class Settings = orvelle::stream::ProviderSettings<P>>
struct BridgeStart;
template <class P, class... S>
struct BridgeStart<P, std::tuple<S...>> {
  static Status call(S... settings, SpeakerTag channel, bridge::Sink<std::string> sink) {
    return P::start(std::move(settings)..., channel, line_sink(std::move(sink)));
  }
};

template <orvelle::stream::RecognitionProvider P>
void add_provider(bridge::Registry& r) {
  std::vector<std::string> names(P::settings.begin(), P::settings.end());
  names.insert(names.end(), {"channel", "sink"});
  r.add(std::string(P::start_function), std::move(names), &BridgeStart<P>::call);
}

}  // namespace

orvelle::stream::LineSink line_sink(bridge::Sink<std::string> sink) {
  return orvelle::stream::LineSink([sink = std::move(sink)](const std::string& line) { sink.add(line); });
}

void stop_streaming(SpeakerTag channel) { orvelle::stream::stop(channel); }

void stop_all_streaming() { orvelle::stream::stop_all(); }

}  // namespace orvelle::api::stream

namespace orvelle::api {

void register_stream(bridge::Registry& r) {
  std::apply([&r](auto... provider) { (stream::add_provider<decltype(provider)>(r), ...); }, stream::Providers{});
  r.add("api::stream::stop_streaming", {"channel"}, &stream::stop_streaming);
  r.add("api::stream::stop_all_streaming", {}, &stream::stop_all_streaming);
}

}  // namespace orvelle::api
