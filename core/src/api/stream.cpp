#include "api/stream.h"

#include <tuple>

#include "api/register.h"
#include "qwen/qwen_session.h"
#include "stream/generic.h"
#include "stream/channel_registry.h"
#include "tingwu/meeting_session.h"

namespace orvelle::api::stream {

namespace {

// The recognition providers, one entry each (stream/provider.h); every start call is registered
// from its entry. A provider is its folder and its entry here.
using Providers = std::tuple<orvelle::stream::GenericProvider, tingwu::TingwuProvider, qwen::QwenProvider>;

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
