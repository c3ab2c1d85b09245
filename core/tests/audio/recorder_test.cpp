// The enrolment recording over the fake device layer.
#include "audio/recorder.h"

#include <gtest/gtest.h>

#include <future>

#include "helpers/capture_fixture.h"

namespace orvelle::test {
namespace {

using audio::FakeDeviceSpec;
using audio::RecordTiming;
using audio::SampleFormat;
using audio::ScriptedBuffer;

// `frames` is per channel, so a buffer holds frames times channels interleaved values, all equal.
// The script is finite: the device has nothing more to give after `buffers` buffers.
FakeDeviceSpec scripted_mic(audio::StreamConfig c, size_t buffers, size_t frames, float value = 0.1f) {
  FakeDeviceSpec d = input_device("mic", "Built-in Microphone", c);
  for (size_t i = 0; i < buffers; ++i) {
    d.script.push_back({std::vector<float>(frames * c.channels, value), 0, 1ms});
  }
  return d;
}

TEST(Recorder, RecordsTheRequestedSecondsCappedAtThirty) {
  const struct {
    uint32_t request;
    size_t seconds;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {45, 30}};
  for (const auto& c : cases) {
    audio::FakeHost host;
    // 40 s of audio, delivered as fast as the fake can.
    host.add_device(scripted_mic(config(SampleFormat::F32, 16000, 1), 400, 1600));
    host.set_default_input("mic");
    auto got = audio::record_seconds(host, c.request, RecordTiming{1000ms, 1ms});
    ASSERT_TRUE(got) << c.request;
    EXPECT_GE(got->size(), c.seconds * 16000) << c.request;
    // The allowance is 20 buffers of 1600 samples, or two seconds. The fake delivers far faster
    // than real time, so several buffers can arrive before the recorder sees that it has enough.
    EXPECT_LE(got->size(), c.seconds * 16000 + 20 * 1600) << c.request;  // a few buffers of overshoot
    // The stream must be gone by the time the call returns, not merely stopped.
    EXPECT_EQ(host.live_streams("mic"), 0u);
  }
}

TEST(Recorder, ADeviceThatDeliversNothingGivesAnEmptyResultAtTheDeadline) {
  const struct {
    uint32_t request;
    int units;  // n + 2
  } cases[] = {{0, 3}, {45, 32}};
  for (const auto& c : cases) {
    audio::FakeHost host;
    // The device has no script, so its stream starts normally and stays silent.
    host.add_device(input_device("mic", "Built-in Microphone", config(SampleFormat::F32, 16000, 1)));
    host.set_default_input("mic");
    const auto start = std::chrono::steady_clock::now();
    // With a unit of 10 ms instead of a second the longer case takes about 320 ms.
    auto got = audio::record_seconds(host, c.request, RecordTiming{10ms, 1ms});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    // Only a lower bound is checked, because a loaded machine may take longer. A recording without
    // samples is a success with an empty result, not an error.
    EXPECT_GE(took, c.units * 10ms) << c.request;
  }
}

TEST(Recorder, StereoAt48KilohertzIsAveragedAndResampled) {
  audio::FakeHost host;
  FakeDeviceSpec d = input_device("mic", "USB Mic", config(SampleFormat::F32, 48000, 2));
  for (size_t b = 0; b < 15; ++b) {
    std::vector<float> frames(4800 * 2);
    // The last argument moves the sine on by the frames already generated, so it runs through the
    // buffer borders without a jump. Fifteen buffers of 4800 frames make 1.5 s, more than the one
    // second requested.
    const auto left = sine(440, 48000, 4800, 0.5, 1, 4800 * b);
    for (size_t i = 0; i < 4800; ++i) {
      frames[2 * i] = left[i];
      // A constant on the right makes both halves of the average visible: the mix is a sine of
      // amplitude 0.25 around 0.05. Taking the left channel alone would give 0.5 around zero.
      frames[2 * i + 1] = 0.1f;
    }
    d.script.push_back({std::move(frames), 0, 1ms});
  }
  host.add_device(d);
  host.set_default_input("mic");
  auto got = audio::record_seconds(host, 1, RecordTiming{1000ms, 1ms});
  ASSERT_TRUE(got);
  ASSERT_GE(got->size(), 16000u);
  // Leaves out the first 4000 samples, where the resampler is still starting. The remaining 12000
  // are 0.75 s, exactly 330 periods of 440 Hz, so the sine adds nothing to the mean.
  const std::vector<float> tail(got->begin() + 4000, got->begin() + 16000);
  double mean = 0;
  for (float x : tail) mean += x;
  mean /= static_cast<double>(tail.size());
  // The mean is removed first because the RMS would otherwise include the constant part as well as
  // the sine.
  std::vector<float> ac(tail);
  for (auto& x : ac) x -= static_cast<float>(mean);
  EXPECT_NEAR(mean, 0.05, 1e-3);
  EXPECT_NEAR(rms(ac), 0.25 / std::sqrt(2.0), 2e-3);
}

TEST(Recorder, StartFailuresCarryTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(audio::FakeHost&, FakeDeviceSpec&)> change;
    std::string message;
  };
  // Each case spoils one thing in a setup that otherwise works. The device's own words, "busy" and
  // "gone", do not appear in the expected messages, which name the step that failed.
  const Case cases[] = {
      {"no default", [](auto& h, auto&) { h.set_default_input(std::nullopt); }, "no default input device available"},
      {"config", [](auto&, auto& d) { d.input_config = Error("busy"); }, "query input config"},
      {"format", [](auto&, auto& d) { d.input_config = config(SampleFormat::U8, 8000, 1); },
       "unsupported sample format: u8"},
      {"rate", [](auto&, auto& d) { d.input_config = config(SampleFormat::F32, 0, 1); },
       "resampler: sample rate of 0 Hz cannot be converted"},
      {"build", [](auto&, auto& d) { d.build_error = "gone"; }, "build recorder stream"},
      {"play", [](auto&, auto& d) { d.play_error = "gone"; }, "start recorder"},
  };
  for (const auto& c : cases) {
    audio::FakeHost host;
    FakeDeviceSpec d = input_device("mic", "Built-in Microphone", config(SampleFormat::F32, 16000, 1));
    host.set_default_input("mic");
    // The change comes before the device is added, so edits to the spec reach the host, and after
    // the default is set, so that the first case can take it away again.
    c.change(host, d);
    host.add_device(d);
    auto got = audio::record_seconds(host, 1, RecordTiming{10ms, 1ms});
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.message) << c.what;
    EXPECT_EQ(host.live_streams("mic"), 0u) << c.what;
  }
}

TEST(Recorder, WritesEveryStreamErrorAndRunsBesideLiveCapture) {
  // Makes the fixture usable as a plain object beside this test. The using lines make its members
  // public, and TestBody has to be defined because it is pure virtual in gtest's base class.
  class Beside : public CaptureFixture {
   public:
    void TestBody() override {}
    using CaptureFixture::clock_;
    using CaptureFixture::fed_;
    using CaptureFixture::host_;
    using CaptureFixture::make;
  } f;
  auto cap = f.make();
  auto live = make_sink();
  cap->start_channel(SpeakerTag::SelfSpeaker, live.ref);
  live.ref.reset();

  // The recording blocks until it has its second of sound, so it runs on another thread while this
  // one delivers the buffers.
  auto recording = std::async(std::launch::async, [&] {
    return audio::record_seconds(*f.host_, 1, RecordTiming{1000ms, 1ms});
  });
  // Both the live stream and the recorder must be playing first. Otherwise the errors and early
  // buffers would reach only one of them, and the counts of 2 would not hold.
  ASSERT_TRUE(f.host_->wait_playing("mic", 2, 10s));
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.host_->fail_stream("mic", "overrun"), 2u);
  EXPECT_EQ(f.host_->fail_stream("mic", "overrun"), 2u);
  size_t deliveries = 0;
  // Delivers until the recording finishes, with a limit of 100 so that a recorder that never ends
  // does not loop here forever.
  while (recording.wait_for(0ms) != std::future_status::ready && deliveries < 100) {
    f.clock_.advance(40ms);
    EXPECT_EQ(f.host_->deliver("mic", std::vector<float>(1600, 0.2f)), 2u);
    ++deliveries;
    // Gives the recorder's thread time to notice that it has enough before the next buffer is
    // sent.
    std::this_thread::sleep_for(2ms);
  }
  auto got = recording.get();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  EXPECT_GE(got->size(), 16000u);
  // Every recorder error is written; the live stream's first ones are within its quiet time.
  EXPECT_EQ(err, "record error: overrun\nrecord error: overrun\n");
  // The recording fed nothing and reported no levels: the live stream's buffers did.
  EXPECT_EQ(f.fed_.chunk_count(), deliveries);
  EXPECT_EQ(live.log->count(), deliveries);
  EXPECT_TRUE(cap->running(SpeakerTag::SelfSpeaker));
  // One stream is left, the live one: ending the recording must not take it down.
  EXPECT_EQ(f.host_->live_streams("mic"), 1u);
}

}  // namespace
}  // namespace orvelle::test
