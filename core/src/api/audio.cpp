/*
 * Passes capture commands from the bridge on to the process-wide capture object and session clock,
 * which hold the state. Starting a channel wraps the bridge's sink in a level sink shared with the
 * capture side, and levels flow back through it. The registration at the end ties each function to
 * the name callers use.
 */
#include "api/audio.h"

#include "api/register.h"
#include "audio/capture.h"
#include "audio/session_clock.h"

namespace orvelle::api::audio {
namespace cap = orvelle::audio;

namespace {

// The interface's level stream as a capture level sink.
class BridgeLevelSink : public cap::LevelSink {
 public:
  explicit BridgeLevelSink(bridge::Sink<AudioLevel> sink) : sink_(std::move(sink)) {}
  void add(const AudioLevel& level) override { sink_.add(level); }

 private:
  bridge::Sink<AudioLevel> sink_;
};

// Both channels start here and differ only in the tag: the microphone is SelfSpeaker, loopback is
// Others.
void start(SpeakerTag tag, bridge::Sink<AudioLevel> sink) {
  cap::process_capture().start_channel(tag, std::make_shared<BridgeLevelSink>(std::move(sink)));
}

}  // namespace

void start_microphone(bridge::Sink<AudioLevel> sink) { start(SpeakerTag::SelfSpeaker, std::move(sink)); }
void start_loopback(bridge::Sink<AudioLevel> sink) { start(SpeakerTag::Others, std::move(sink)); }
void stop_capture() { cap::process_capture().stop_all(); }
void stop_capture_tag(SpeakerTag tag) { cap::process_capture().stop_tag(tag); }
std::optional<std::string> capture_error(SpeakerTag tag) { return cap::process_capture().capture_error(tag); }
// The steady clock is read here, so ms is paired with the moment of this call and not with the
// next buffer's arrival.
void set_session_clock(uint64_t ms) { cap::process_session_clock().set(ms, std::chrono::steady_clock::now()); }
std::vector<std::string> list_input_devices() { return cap::process_capture().list_input_devices(); }

}  // namespace orvelle::api::audio

namespace orvelle::api {

// Names follow parameter order and include "sink", although callers leave the sink out of
// args_json.
void register_audio(bridge::Registry& r) {
  r.add("api::audio::start_microphone", {"sink"}, &audio::start_microphone);
  r.add("api::audio::start_loopback", {"sink"}, &audio::start_loopback);
  r.add("api::audio::stop_capture", {}, &audio::stop_capture);
  r.add("api::audio::stop_capture_tag", {"tag"}, &audio::stop_capture_tag);
  r.add("api::audio::capture_error", {"tag"}, &audio::capture_error);
  r.add("api::audio::set_session_clock", {"ms"}, &audio::set_session_clock);
  r.add("api::audio::list_input_devices", {}, &audio::list_input_devices);
}

}  // namespace orvelle::api
