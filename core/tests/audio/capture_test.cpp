// Capture control over the fake device layer: starts, failures and their record, replacement,
// the choice of output device, stopping, stream errors and the device list.
#include <gtest/gtest.h>

#include <functional>

#include "helpers/capture_fixture.h"

namespace orvelle::test {
namespace {

using audio::FakeDeviceSpec;
using audio::SampleFormat;

class Capture : public CaptureFixture {};

// Each case starts a working microphone, breaks one thing, then starts again. Failures up to
// reading the device's configuration leave the first stream running; from the sample format check
// onwards the first stream is already gone when the start fails.
TEST_F(Capture, MicrophoneStartFailuresAreRecordedNotReturned) {
  struct Case {
    const char* what;
    // Gets the host and a copy of the microphone's description. Edits to the copy count only after
    // update_device, which is called for every case, even one that changes just the host.
    std::function<void(audio::FakeHost&, FakeDeviceSpec&)> change;
    std::string message;
    bool old_stream_survives;
  };
  // For the errors injected into the device, the record names the step that failed and not the
  // device's own text: "device busy" is recorded as "query input config".
  const Case cases[] = {
      {"no default input", [](auto& h, auto&) { h.set_default_input(std::nullopt); },
       "no default input device available", true},
      {"no input config", [](auto&, auto& d) { d.input_config = Error("device busy"); }, "query input config", true},
      {"i32", [](auto&, auto& d) { d.input_config = config(SampleFormat::I32, 48000, 1); },
       "unsupported sample format: i32", false},
      {"f64", [](auto&, auto& d) { d.input_config = config(SampleFormat::F64, 48000, 1); },
       "unsupported sample format: f64", false},
      {"rate 0", [](auto&, auto& d) { d.input_config = config(SampleFormat::F32, 0, 1); },
       "resampler: sample rate of 0 Hz cannot be converted", false},
      {"build", [](auto&, auto& d) { d.build_error = "device unplugged"; }, "build input stream", false},
      {"play", [](auto&, auto& d) { d.play_error = "device unplugged"; }, "start stream", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The new host must be in place before make(), so that no device, default or live stream of
    // the previous case carries over.
    host_ = std::make_shared<audio::FakeHost>();
    FakeDeviceSpec mic = input_device("mic", "Built-in Microphone", mic_config());
    host_->add_device(mic);
    host_->set_default_input("mic");
    auto cap = make();
    auto first = make_sink();
    cap->start_channel(SpeakerTag::SelfSpeaker, first.ref);
    // The test gives up its own reference to the sink; otherwise the log could not end when
    // capture lets go of it.
    first.ref.reset();
    ASSERT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), std::nullopt);

    c.change(*host_, mic);
    host_->update_device(mic);
    auto second = make_sink();
    testing::internal::CaptureStderr();
    cap->start_channel(SpeakerTag::SelfSpeaker, second.ref);
    second.ref.reset();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), c.message);
    EXPECT_EQ(err, "[mic] start failed: " + c.message + "\n");
    EXPECT_TRUE(second.log->ended());  // no stream took the sink
    EXPECT_EQ(cap->running(SpeakerTag::SelfSpeaker), c.old_stream_survives);
    // This is checked without waiting, so a replaced sink has to be released before start_channel
    // returns. The stream itself may go later, hence wait_released before the streams are counted.
    EXPECT_EQ(first.log->ended(), !c.old_stream_survives);
    cap->wait_released();
    EXPECT_EQ(host_->live_streams("mic"), c.old_stream_survives ? 1u : 0u);
    EXPECT_EQ(cap->capture_error(SpeakerTag::Others), std::nullopt);
  }
}

// Four starts on one channel: a succeeds, the next fails and leaves its error through reads and a
// stop, then b clears the error and c replaces b.
TEST_F(Capture, ASecondStartReplacesTheStreamAndASuccessClearsTheError) {
  auto cap = make();
  auto a = make_sink();
  cap->start_channel(SpeakerTag::SelfSpeaker, a.ref);
  a.ref.reset();
  // The return value is the number of live streams that got the buffer, so 1 shows that the start
  // really opened one.
  ASSERT_EQ(deliver_mic(), 1u);
  EXPECT_EQ(a.log->count(), 1u);

  host_->set_default_input(std::nullopt);
  cap->start_channel(SpeakerTag::SelfSpeaker, make_sink().ref);
  EXPECT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), "no default input device available");
  EXPECT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), "no default input device available");  // reading keeps it
  cap->stop_all();
  EXPECT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), "no default input device available");  // so does stopping

  host_->set_default_input("mic");
  auto b = make_sink();
  cap->start_channel(SpeakerTag::SelfSpeaker, b.ref);
  b.ref.reset();
  auto c = make_sink();
  cap->start_channel(SpeakerTag::SelfSpeaker, c.ref);
  c.ref.reset();
  EXPECT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), std::nullopt);
  // The failed start left this stream running; it was stop_all that ended it, and that may finish
  // a little later, so the check waits.
  EXPECT_TRUE(a.log->wait_ended());
  EXPECT_TRUE(b.log->ended());  // replaced
  cap->wait_released();  // replaced streams are dropped on a helper thread
  EXPECT_EQ(host_->live_streams("mic"), 1u);
  ASSERT_EQ(deliver_mic(), 1u);
  // b was replaced before the only delivery, so the single level must land in c.
  EXPECT_EQ(b.log->count(), 0u);
  EXPECT_EQ(c.log->count(), 1u);
  EXPECT_EQ(c.log->levels()[0].tag, SpeakerTag::SelfSpeaker);
}

// Candidates are known by name. spk1 and spk2 are both called "Speakers" and give one attempt, and
// HDMI, tried first as the default, is not tried again when the list reaches it.
TEST_F(Capture, LoopbackTriesTheDefaultFirstThenEachOtherNameOnce) {
  for (const char* id : {"spk1", "spk2", "hdmi"}) {
    FakeDeviceSpec d = output_device(id, std::string(id) == "hdmi" ? "HDMI" : "Speakers", speaker_config());
    d.build_error = "busy";
    host_->add_device(d);
  }
  FakeDeviceSpec usb = output_device("usb", "USB Audio", config(SampleFormat::I16, 44100, 1));
  usb.input_configs = std::vector<audio::StreamConfig>{config(SampleFormat::I16, 44100, 1)};
  // Without an output configuration the attempt stops before its "try" line, which prints format
  // and rate. That is why USB Audio has only a "failed" line in the expected text.
  usb.output_config = Error("device asleep");
  host_->add_device(usb);
  host_->set_default_output("hdmi");
  auto cap = make();
  auto sink = make_sink();
  testing::internal::CaptureStderr();
  cap->start_channel(SpeakerTag::Others, sink.ref);
  sink.ref.reset();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[loopback] try HDMI supports_input=false fmt=f32 rate=48000 ch=2\n"
            "[loopback] HDMI failed: build input stream\n"
            "[loopback] try Speakers supports_input=false fmt=f32 rate=48000 ch=2\n"
            "[loopback] Speakers failed: build input stream\n"
            "[loopback] USB Audio failed: query output config\n"
            "[loopback] start failed: query output config\n");
  EXPECT_EQ(cap->capture_error(SpeakerTag::Others), "query output config");  // the last candidate's
  EXPECT_TRUE(sink.log->ended());
  // No loopback start has succeeded yet, so there is no earlier sink to keep.
  EXPECT_EQ(cap->loopback_sink(), nullptr);
}

TEST_F(Capture, LoopbackFallsBackToADeviceThatCanBeCaptured) {
  FakeDeviceSpec hdmi = output_device("hdmi", "HDMI", speaker_config());
  hdmi.build_error = "no tap";
  host_->add_device(hdmi);
  FakeDeviceSpec usb = output_device("usb", "USB Audio", config(SampleFormat::I16, 44100, 1));
  // Input configurations on an output device are what turn supports_input to true in the log line.
  usb.input_configs = std::vector<audio::StreamConfig>{config(SampleFormat::I16, 44100, 1)};
  host_->add_device(usb);
  host_->set_default_output("hdmi");
  auto cap = make();
  auto sink = make_sink();
  testing::internal::CaptureStderr();
  cap->start_channel(SpeakerTag::Others, sink.ref);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[loopback] try USB Audio supports_input=true fmt=i16 rate=44100 ch=1\n"
                     "[loopback] capturing from USB Audio\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(cap->capture_error(SpeakerTag::Others), std::nullopt);
  EXPECT_EQ(cap->loopback_device(), "USB Audio");
  EXPECT_EQ(cap->loopback_sink(), sink.ref);
  clock_.advance(40ms);
  // 8192 / 32768 is 0.25, and the RMS of a constant signal is that constant. The 2,048 frames at
  // 44.1 kHz make about 743 at 16 kHz, and the tolerance below leaves room for the resampler.
  ASSERT_EQ(host_->deliver("usb", std::vector<int16_t>(2048, 8192)), 1u);
  ASSERT_EQ(sink.log->count(), 1u);
  EXPECT_EQ(sink.log->levels()[0].tag, SpeakerTag::Others);
  EXPECT_NEAR(sink.log->levels()[0].level, 0.25f, 1e-3f);
}

// Two sources of candidates are switched on and off here: the default output and the device list.
// Either may be missing, and only when both give nothing is the error "no output device
// available".
TEST_F(Capture, LoopbackCandidatesWhenDevicesAreMissingOrUnlisted) {
  struct Case {
    const char* what;
    bool default_speakers;
    bool list_fails;
    bool speakers_fail;
    std::optional<std::string> error;
    // 1 only where the start fell back from the default speakers to the other listed device.
    size_t usb_streams;
  };
  // The last two rows differ only in the list. With the same broken speakers, a failing list
  // leaves no second candidate and the speakers' error is recorded, while a working list leads on
  // to USB Audio and no error.
  const Case cases[] = {
      {"no output at all", false, false, false, "no output device available", 0},
      {"unlisted, no default", false, true, false, "no output device available", 0},
      {"unlisted: the default only", true, true, false, std::nullopt, 0},
      {"unlisted: no fallback", true, true, true, "build input stream", 0},
      {"listed: fallback", true, false, true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_shared<audio::FakeHost>();
    // Comparing with a std::string compares the text; two char pointers would be compared by
    // address.
    if (c.what != std::string("no output at all")) {
      FakeDeviceSpec spk = output_device("spk", "Speakers", speaker_config());
      if (c.speakers_fail) spk.build_error = "gone";
      host_->add_device(spk);
      host_->add_device(output_device("usb", "USB Audio", speaker_config()));
    }
    if (c.default_speakers) host_->set_default_output("spk");
    if (c.list_fails) host_->fail_device_list("server busy");
    auto cap = make();
    testing::internal::CaptureStderr();
    cap->start_channel(SpeakerTag::Others, make_sink().ref);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cap->capture_error(SpeakerTag::Others), c.error);
    // Streams may be dropped on a helper thread, so the count is stable only after this wait.
    cap->wait_released();
    EXPECT_EQ(host_->live_streams("usb"), c.usb_streams);
  }
}

// The stream and the level sink have separate lifetimes on the system audio channel: a start that
// fails at its last step has already cost the old stream, but the sink is exchanged only on
// success.
TEST_F(Capture, AFailedLoopbackStartKeepsTheLevelSinkOfTheLastGoodOne) {
  host_->add_device(output_device("spk", "Speakers", speaker_config()));
  host_->set_default_output("spk");
  auto cap = make();
  auto good = make_sink();
  cap->start_channel(SpeakerTag::Others, good.ref);
  good.ref.reset();

  // The same id is used again, so the update changes the device in place and it stays the default
  // output.
  FakeDeviceSpec broken = output_device("spk", "Speakers", speaker_config());
  broken.play_error = "gone";
  host_->update_device(broken);
  auto bad = make_sink();
  testing::internal::CaptureStderr();
  cap->start_channel(SpeakerTag::Others, bad.ref);
  bad.ref.reset();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cap->capture_error(SpeakerTag::Others), "start stream");
  EXPECT_TRUE(bad.log->ended());
  EXPECT_FALSE(good.log->ended());
  EXPECT_FALSE(cap->running(SpeakerTag::Others));
  auto kept = cap->loopback_sink();
  ASSERT_NE(kept, nullptr);
  // Writing through the kept sink and finding the level in the first log proves that it is the
  // same sink and still works, though no stream feeds it.
  kept->add({SpeakerTag::Others, 0.5f});
  EXPECT_EQ(good.log->count(), 1u);
}

// Stopping treats the channels differently. The microphone's sink is released with its stream, so
// its log ends; the system audio sink stays with the capture control until a later successful
// start replaces it.
TEST_F(Capture, StoppingEndsTheMicrophoneStreamButKeepsTheSystemAudioOne) {
  host_->add_device(output_device("spk", "Speakers", speaker_config()));
  host_->set_default_output("spk");
  auto cap = make();
  auto mic = make_sink();
  auto sys = make_sink();
  cap->start_channel(SpeakerTag::SelfSpeaker, mic.ref);
  cap->start_channel(SpeakerTag::Others, sys.ref);
  mic.ref.reset();
  sys.ref.reset();
  ASSERT_EQ(cap->loopback_device(), "Speakers");

  cap->stop_tag(SpeakerTag::Others);
  EXPECT_EQ(cap->loopback_device(), std::nullopt);
  EXPECT_FALSE(cap->running(SpeakerTag::Others));
  EXPECT_TRUE(cap->running(SpeakerTag::SelfSpeaker));
  // The stream is dropped away from this thread, so the test waits up to five seconds for the
  // count to reach 0 instead of reading it at once.
  EXPECT_TRUE(host_->wait_live("spk", 0, 5s));
  EXPECT_FALSE(sys.log->ended());

  cap->stop_tag(SpeakerTag::SelfSpeaker);
  EXPECT_TRUE(mic.log->wait_ended());
  EXPECT_TRUE(host_->wait_live("mic", 0, 5s));
  EXPECT_EQ(deliver_mic(), 0u);

  cap->start_channel(SpeakerTag::SelfSpeaker, make_sink().ref);
  cap->start_channel(SpeakerTag::Others, make_sink().ref);
  EXPECT_TRUE(sys.log->ended());  // a successful start replaced the kept sink
  cap->stop_all();
  cap->wait_released();
  EXPECT_FALSE(cap->running(SpeakerTag::SelfSpeaker));
  EXPECT_FALSE(cap->running(SpeakerTag::Others));
  EXPECT_EQ(host_->live_streams("mic") + host_->live_streams("spk"), 0u);
  // Even stop_all leaves the system audio sink in place.
  EXPECT_NE(cap->loopback_sink(), nullptr);
  cap->stop_all();  // nothing running: nothing happens
  cap->stop_tag(SpeakerTag::Others);
}

// The five seconds count from the last written line, or from the start when there is none yet, so
// the errors at 0 to 4,999 ms write nothing. Exactly 5,000 ms is enough. Suppressed errors do not
// extend the wait: the one at 9,999 ms does not hold back the one at 10,000 ms.
TEST_F(Capture, StreamErrorsWriteAtMostOneLinePerFiveSeconds) {
  auto cap = make();
  cap->start_channel(SpeakerTag::SelfSpeaker, make_sink().ref);
  const struct {
    std::chrono::milliseconds at;  // since the start
    bool written;
  } errors[] = {{0ms, false},    {1000ms, false}, {4999ms, false}, {5000ms, true},
                {7000ms, false}, {9999ms, false}, {10000ms, true}, {30000ms, true}};
  std::chrono::milliseconds now{0};
  testing::internal::CaptureStderr();
  std::string want;
  for (const auto& e : errors) {
    // The table holds absolute times but the clock moves in steps, so each step is the difference:
    // 5,000 - 4,999 is 1 ms.
    clock_.advance(e.at - now);
    now = e.at;
    ASSERT_EQ(host_->fail_stream("mic", "overrun at " + std::to_string(e.at.count())), 1u);
    if (e.written) want += "audio capture error: overrun at " + std::to_string(e.at.count()) + "\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
  // An error on a running stream is only logged. It neither stops the stream nor enters the
  // record, which is for failed starts.
  EXPECT_TRUE(cap->running(SpeakerTag::SelfSpeaker));
  EXPECT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), std::nullopt);
}

// Three kinds of device are told apart: inputs with a name are listed, an input without one is
// skipped, and an output is left out. The built-in microphone comes from the fixture.
TEST_F(Capture, ListsTheInputDevicesThatCanBeDescribed) {
  FakeDeviceSpec nameless = input_device("x", "", mic_config());
  nameless.name = std::nullopt;
  host_->add_device(nameless);
  host_->add_device(output_device("spk", "Speakers", speaker_config()));
  host_->add_device(input_device("usb", "USB Mic", mic_config()));
  auto cap = make();
  EXPECT_EQ(cap->list_input_devices(), (std::vector<std::string>{"Built-in Microphone", "USB Mic"}));
  // A failing device list gives an empty result, not an error.
  host_->fail_device_list("server busy");
  EXPECT_EQ(cap->list_input_devices(), std::vector<std::string>{});
}

// A channel count of 0 must not be used as a divisor; such a buffer is handled as mono, so each
// delivery still gives one level and one chunk.
TEST_F(Capture, AStreamWithNoChannelsRunsWithoutCrashing) {
  host_->add_device(output_device("odd", "Odd Device", config(SampleFormat::F32, 16000, 0)));
  host_->set_default_output("odd");
  host_->update_device(input_device("mic", "Built-in Microphone", config(SampleFormat::I16, 16000, 0)));
  auto cap = make();
  auto sys = make_sink();
  auto mic = make_sink();
  cap->start_channel(SpeakerTag::Others, sys.ref);
  cap->start_channel(SpeakerTag::SelfSpeaker, mic.ref);
  EXPECT_EQ(cap->capture_error(SpeakerTag::Others), std::nullopt);
  EXPECT_EQ(cap->capture_error(SpeakerTag::SelfSpeaker), std::nullopt);
  clock_.advance(40ms);
  // System audio goes first and with the same capture time and length, so the microphone buffer
  // does not end later than the system audio already delivered.
  EXPECT_EQ(host_->deliver("odd", std::vector<float>(160, 0.5f), 1'000'000), 1u);
  EXPECT_EQ(host_->deliver("mic", std::vector<int16_t>(160, 8192), 1'000'000), 1u);
  EXPECT_EQ(sys.log->count(), 1u);
  EXPECT_EQ(mic.log->count(), 1u);
  EXPECT_EQ(fed_.chunk_count(), 2u);
}

}  // namespace
}  // namespace orvelle::test
