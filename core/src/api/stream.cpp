#include "api/stream.h"

#include "api/register.h"
#include "qwen/session.h"
#include "stream/generic.h"
#include "stream/registry.h"
#include "tingwu/meeting_session.h"

namespace orvelle::api::stream {

orvelle::stream::LineSink line_sink(bridge::Sink<std::string> sink) {
  return orvelle::stream::LineSink([sink = std::move(sink)](const std::string& line) { sink.add(line); });
}

Status start_streaming(std::string address, std::string token, SpeakerTag channel,
                       bridge::Sink<std::string> sink) {
  return orvelle::stream::start(std::move(address), std::move(token), channel, line_sink(std::move(sink)));
}

Status start_tingwu(TingwuStartConfig config, SpeakerTag channel, bridge::Sink<std::string> sink) {
  return tingwu::start(std::move(config), channel, line_sink(std::move(sink)));
}

Status start_qwen(QwenStartConfig config, SpeakerTag channel, bridge::Sink<std::string> sink) {
  return qwen::start(std::move(config), channel, line_sink(std::move(sink)));
}

void stop_streaming(SpeakerTag channel) { orvelle::stream::stop(channel); }

void stop_all_streaming() { orvelle::stream::stop_all(); }

}  // namespace orvelle::api::stream

namespace orvelle::api {

void register_stream(bridge::Registry& r) {
  r.add("api::stream::start_streaming", {"address", "token", "channel", "sink"}, &stream::start_streaming);
  r.add("api::stream::start_tingwu", {"config", "channel", "sink"}, &stream::start_tingwu);
  r.add("api::stream::start_qwen", {"config", "channel", "sink"}, &stream::start_qwen);
  r.add("api::stream::stop_streaming", {"channel"}, &stream::stop_streaming);
  r.add("api::stream::stop_all_streaming", {}, &stream::stop_all_streaming);
}

}  // namespace orvelle::api
