// Capture against a real PulseAudio daemon with null sinks: what the backend reports, what the
// data path makes of played tones, rebinding on a new default output, and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <variant>

#include "audio/capture.h"
#include "audio/recorder.h"
#include "helpers/audio_fixtures.h"
#include "helpers/pulse_server.h"

namespace orvelle::test {
namespace {

using audio::Capture;
using audio::CaptureDeps;

constexpr double kAmp = 0.5;
// A sine's RMS is its peak over the square root of two, so 0.5 gives about 0.354. With the
// tolerance in levels_near, levels between about 0.304 and 0.404 count as the tone.
const float kToneRms = static_cast<float>(kAmp / std::sqrt(2.0));

// No two sinks agree in rate, channel count and sample format together, so a test that got hold of
// the wrong device sees a different configuration as well as a different name.
std::vector<NullSink> sinks() {
  return {{"test_sink", "TestSink", 48000, 2, "float32le"},
          {"other_sink", "OtherSink", 44100, 2, "float32le"},
          {"mic_sink", "MicSink", 44100, 1, "s16le"}};
}

// Frequency of a tone from its zero crossings.
double tone_freq(const std::vector<float>& v, double rate) {
  // A sine crosses zero twice per period, hence the division by two. For example, 1000 crossings
  // in 8000 samples at 16 kHz are 500 periods in half a second, which gives 1000 Hz. Zero counts
  // as positive. The vector must not be empty, since its size is the divisor; callers assert the
  // size first.
  size_t crossings = 0;
  for (size_t i = 1; i < v.size(); ++i) crossings += (v[i - 1] < 0) != (v[i] < 0) ? 1 : 0;
  return crossings / 2.0 * rate / static_cast<double>(v.size());
}

// The newest `samples` 16 kHz samples fed for the channel.
std::vector<float> newest_fed(const Fed& fed, SpeakerTag tag, size_t samples) {
  // Chunks are joined in the order they were fed, so the newest samples are at the end. When fewer
  // than `samples` were fed, all of them are returned, which is why callers check the size before
  // they measure.
  std::vector<float> all;
  for (const auto& c : fed.chunks()) {
    if (c.tag != tag) continue;
    auto v = pcm_to_float(c.bytes);
    all.insert(all.end(), v.begin(), v.end());
  }
  // The size check also keeps the iterator arithmetic valid: without it, a short vector would give
  // a position before its beginning.
  if (all.size() > samples) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(samples));
  return all;
}

// Counts over the whole log, and the hits need not be consecutive. Levels of the silence before a
// tone, or of its first partial buffer, therefore do no harm; they just don't count.
bool levels_near(const SinkLog& log, SpeakerTag tag, float want, size_t n) {
  size_t hits = 0;
  for (const auto& l : log.levels()) hits += l.tag == tag && std::abs(l.level - want) < 0.05f ? 1 : 0;
  return hits >= n;
}

// Each test gets its own server and its own record of what was fed. A Capture is built in the test
// body, so it is destroyed before both of these members.
class PulseCapture : public ::testing::Test {
 protected:
  // The default microphone is the monitor of mic_sink: a tone played into that sink is what the
  // microphone hears, while test_sink stands for the speakers. Tests can thus drive the two
  // channels independently.
  PulseCapture() : pa_(sinks()) {
    pa_.pactl({"set-default-sink", "test_sink"});
    pa_.pactl({"set-default-source", "mic_sink.monitor"});
  }
  // Every call makes new echo rings, so two captures built in one test would not share a reference
  // signal. They would share fed_, however.
  CaptureDeps deps(audio::CaptureTiming timing = {}) {
    audio::DataPathDeps data;
    data.outputs = fed_.outputs();
    data.rings = std::make_shared<aec::Rings>();
    return {audio::platform_host(), data, timing};
  }

  PulseServer pa_;
  Fed fed_;
};

TEST_F(PulseCapture, DescribesSinksSourcesAndDefaults) {
  auto host = audio::platform_host();
  auto out = host->default_output_device();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out->name(), "TestSink");
  EXPECT_TRUE(out->supports_output());
  auto oc = out->default_output_config();
  ASSERT_TRUE(oc);
  EXPECT_EQ(oc->sample_rate, 48000u);
  EXPECT_EQ(oc->channels, 2);
  EXPECT_EQ(oc->format, audio::SampleFormat::F32);

  auto in = host->default_input_device();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(*in->name(), "Monitor of MicSink");
  auto ic = in->default_input_config();
  ASSERT_TRUE(ic);
  EXPECT_EQ(ic->sample_rate, 44100u);
  EXPECT_EQ(ic->channels, 1);
  EXPECT_EQ(ic->format, audio::SampleFormat::I16);

  Capture cap(deps());
  auto names = cap.list_input_devices();
  for (const char* want : {"Monitor of TestSink", "Monitor of OtherSink", "Monitor of MicSink"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  // A sink can be captured through its monitor but is not an input itself, so its plain name must
  // not be offered as a microphone.
  EXPECT_EQ(std::find(names.begin(), names.end(), "TestSink"), names.end());

  // The host object from the start of the test is asked again: the default has to be looked up on
  // each call, not remembered from the first one. The watcher's rebinding depends on this.
  pa_.pactl({"set-default-sink", "other_sink"});
  EXPECT_EQ(*host->default_output_device()->name(), "OtherSink");
}

TEST_F(PulseCapture, LoopbackMetersAndFeedsThePlayedTone) {
  Capture cap(deps());
  auto sink = make_sink();
  testing::internal::CaptureStderr();
  cap.start_channel(SpeakerTag::Others, sink.ref);
  sink.ref.reset();
  const std::string err = testing::internal::GetCapturedStderr();
  // The device is an output, hence supports_input=false, and is captured all the same. Format,
  // rate and channels are those given to test_sink.
  EXPECT_NE(err.find("[loopback] try TestSink supports_input=false fmt=f32 rate=48000 ch=2"), std::string::npos) << err;
  EXPECT_NE(err.find("[loopback] capturing from TestSink"), std::string::npos) << err;
  EXPECT_EQ(cap.capture_error(SpeakerTag::Others), std::nullopt);
  EXPECT_EQ(cap.loopback_device(), "TestSink");

  Child tone = pa_.play_tone("test_sink", 1000, kAmp, 4.0);
  ASSERT_TRUE(eventually([&] { return levels_near(*sink.log, SpeakerTag::Others, kToneRms, 20); }, 15s));
  // At 16 kHz, 8000 samples are the last half second. Taking the newest ones leaves out the
  // silence that was fed before the tone began.
  const auto pcm = newest_fed(fed_, SpeakerTag::Others, 8000);
  ASSERT_EQ(pcm.size(), 8000u);
  EXPECT_NEAR(rms(pcm), kToneRms, 0.03);
  // Over half a second one zero crossing is worth 1 Hz, so the tolerance allows for 20 crossings.
  // Samples passed on at 48 kHz without resampling would read as about 333 Hz.
  EXPECT_NEAR(tone_freq(pcm, 16000), 1000.0, 20.0);
  EXPECT_FALSE(fed_.diar().empty());
  // Samples are 16 bits wide, so an odd byte count would mean that a chunk was cut in the middle
  // of a sample.
  for (const auto& c : fed_.chunks()) EXPECT_EQ(c.bytes.size() % 2, 0u);
}

// The stream's callback holds its thread up for 1.5 s once: what piled up meanwhile comes, the
// tone without a break, each buffer placed in time after the one before.
TEST_F(PulseCapture, AReaderHeldUpLosesNothingOfWhatPiledUp) {
  auto host = audio::platform_host();
  auto out = host->default_output_device();
  ASSERT_NE(out, nullptr);
  auto config = out->default_output_config();
  ASSERT_TRUE(config);
  // `samples` counts the interleaved values of all channels, not frames; `at` is the capture time
  // of the buffer in nanoseconds. The placement check below divides by the channel count for this
  // reason.
  struct Got {
    size_t samples;
    int64_t at;
  };
  // Everything the callback refers to is declared before the stream. If an assertion ends the test
  // early, the stream is destroyed first, while these still exist.
  std::mutex mu;
  std::vector<Got> got;
  std::vector<float> left;  // the first channel, all buffers in a row
  bool held = false;
  auto stream = host->build_input_stream(
      *out, *config,
      [&](const audio::InputBuffer& b) {
        const size_t n = std::visit([](const auto& v) { return v.size(); }, b.samples);
        bool first;
        {
          // The lock ends with this block, before the sleep. If it were held for the 1.5 s, the
          // test's own thread could not count samples meanwhile.
          std::lock_guard lock(mu);
          got.push_back({n, b.capture_ns});
          // This throws if the buffer holds another sample type. It relies on test_sink being
          // float32le, which the configuration passed to the stream reflects.
          const auto& f = std::get<std::span<const float>>(b.samples);
          for (size_t k = 0; k < f.size(); k += config->channels) left.push_back(f[k]);
          // std::exchange returns the old value, so `first` is true for the first buffer and false
          // from then on.
          first = !std::exchange(held, true);
        }
        if (first) std::this_thread::sleep_for(1500ms);
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error().message();
  // 437 Hz: no whole number of its periods fits a fragment, so a lost one breaks the sine.
  Child tone = pa_.play_tone("test_sink", 437, kAmp, 6.0);
  ASSERT_TRUE((*stream)->play());
  // Interleaved values again: 48000 Hz with two channels make 96000 a second, so the wait below is
  // for 288000 values, or three seconds of sound.
  const size_t per_second = size_t(config->sample_rate) * config->channels;
  // Skips buffer 0, the one whose callback slept. What is counted arrived after the hold,
  // including what had piled up during it.
  auto samples_after_the_first = [&] {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (size_t i = 1; i < got.size(); ++i) n += got[i].samples;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return samples_after_the_first() >= 3 * per_second; }, 15s));
  // Destroys the stream before the lock is taken. In the opposite order, a callback waiting for
  // the mutex could keep the stream from shutting down while this thread holds it.
  stream->reset();

  std::lock_guard lock(mu);
  // A lost or doubled stretch would break the sine: no step between samples is steeper than its
  // own (2 pi f A / rate). From half a second on: a sink's monitor may lack a little of a sound's
  // very start, before anything was held up.
  const double steepest = 2 * M_PI * 437 * kAmp / config->sample_rate;
  size_t breaks = 0;
  // With 437 Hz, amplitude 0.5 and 48 kHz the steepest step is about 0.0286, and the factor 1.2
  // puts the limit near 0.034. Starting at half a second also means that k - 1 is a valid index.
  for (size_t k = config->sample_rate / 2; k < left.size(); ++k) breaks += std::abs(left[k] - left[k - 1]) > 1.2 * steepest ? 1 : 0;
  EXPECT_EQ(breaks, 0u) << "of " << left.size() << " samples";
  // Each buffer begins where the one before it ended, within what PulseAudio's latency estimate
  // is off by (up to a fragment after the hold, more on a loaded machine).
  double worst = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    // Frames are multiplied before the division so that no fraction is lost early: 24000 values in
    // two channels are 12000 frames, or 250,000,000 ns at 48 kHz. The 64-bit type is needed for
    // the intermediate product.
    const int64_t ends = got[i - 1].at + int64_t(got[i - 1].samples / config->channels) * 1'000'000'000 /
                                             int64_t(config->sample_rate);
    EXPECT_NEAR(double(got[i].at - ends) / 1e6, 0.0, 250.0) << "ms off, buffer " << i << " of " << got.size();
    worst = std::max(worst, std::abs(double(got[i].at - ends) / 1e6));
  }
  std::cout << "worst placement " << worst << " ms over " << got.size() << " buffers\n";
}

TEST_F(PulseCapture, MicrophoneIsTheDefaultSourceAtItsOwnFormat) {
  Capture cap(deps());
  auto sink = make_sink();
  cap.start_channel(SpeakerTag::SelfSpeaker, sink.ref);
  sink.ref.reset();
  EXPECT_EQ(cap.capture_error(SpeakerTag::SelfSpeaker), std::nullopt);
  Child tone = pa_.play_tone("mic_sink", 440, kAmp, 4.0);
  // Mono 16-bit input has to give the same level as the stereo float loopback does for the same
  // amplitude, so a wrong scale in the conversion would fail here.
  ASSERT_TRUE(eventually([&] { return levels_near(*sink.log, SpeakerTag::SelfSpeaker, kToneRms, 20); }, 15s));
  const auto pcm = newest_fed(fed_, SpeakerTag::SelfSpeaker, 8000);
  ASSERT_EQ(pcm.size(), 8000u);
  // Reading 44100 Hz samples as 16 kHz would turn 440 Hz into about 160 Hz, far outside the
  // tolerance.
  EXPECT_NEAR(tone_freq(pcm, 16000), 440.0, 15.0);
}

TEST_F(PulseCapture, SystemAudioInTheMicrophoneIsWithheldButMetered) {
  Capture cap(deps());
  auto mic = make_sink();
  auto sys = make_sink();
  cap.start_channel(SpeakerTag::Others, sys.ref);
  cap.start_channel(SpeakerTag::SelfSpeaker, mic.ref);
  mic.ref.reset();
  sys.ref.reset();
  // The same tone through the speakers and into the microphone.
  Child a = pa_.play_tone("test_sink", 500, kAmp, 5.0);
  // The two tones are started one after the other, so they are not aligned to the sample. The echo
  // comparison has to recognise the sound despite that offset.
  Child b = pa_.play_tone("mic_sink", 500, kAmp, 5.0);
  ASSERT_TRUE(eventually([&] { return levels_near(*sys.log, SpeakerTag::Others, kToneRms, 5); }, 15s));
  auto mic_chunks = [&] {
    size_t n = 0;
    for (const auto& c : fed_.chunks()) n += c.tag == SpeakerTag::SelfSpeaker ? 1 : 0;
    return n;
  };
  // Once both rings hold the tone, microphone chunks stop while its levels go on.
  std::this_thread::sleep_for(1s);
  // Both baselines are taken after the settling second. Chunks fed before the rings held enough of
  // the tone are expected and must not count against the check.
  const size_t chunks_before = mic_chunks();
  const size_t levels_before = mic.log->count();
  std::this_thread::sleep_for(1s);
  // Equality, not a small allowance: in a whole second not one microphone chunk may get through.
  // The growing level count shows that the microphone itself was still running.
  EXPECT_EQ(mic_chunks(), chunks_before);
  EXPECT_GT(mic.log->count(), levels_before + 10);
}

TEST_F(PulseCapture, RebindsToTheNewDefaultOutputWithTheSameLevelStream) {
  Capture cap(deps());  // the default 3 s watch
  auto sink = make_sink();
  cap.start_channel(SpeakerTag::Others, sink.ref);
  sink.ref.reset();
  ASSERT_EQ(cap.loopback_device(), "TestSink");

  testing::internal::CaptureStderr();
  const auto changed = std::chrono::steady_clock::now();
  pa_.pactl({"set-default-sink", "other_sink"});
  // The wait covers the 3 s watch interval with room to spare. The device name is polled because
  // the rebind happens on its own, without a call from the test.
  const bool rebound = eventually([&] { return cap.loopback_device() == "OtherSink"; }, 15s);
  const auto took = std::chrono::steady_clock::now() - changed;
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rebound) << err;
  std::cout << "rebound after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_NE(err.find("[loopback] output changed TestSink -> OtherSink; rebinding"), std::string::npos) << err;

  // The tone goes to the new output alone, so levels near its RMS in the original sink show that
  // this sink was carried over to the new stream.
  Child tone = pa_.play_tone("other_sink", 1000, kAmp, 4.0);
  EXPECT_TRUE(eventually([&] { return levels_near(*sink.log, SpeakerTag::Others, kToneRms, 10); }, 15s));
  EXPECT_FALSE(sink.log->ended());
}

TEST_F(PulseCapture, AnUnpluggedOutputIsFollowedAndTheMicrophoneNeverWaitsForIt) {
  Capture cap(deps());  // the default 3 s watch
  auto mic = make_sink();
  auto sys = make_sink();
  cap.start_channel(SpeakerTag::SelfSpeaker, mic.ref);
  cap.start_channel(SpeakerTag::Others, sys.ref);
  mic.ref.reset();
  sys.ref.reset();
  ASSERT_EQ(cap.loopback_device(), "TestSink");
  Child tone = pa_.play_tone("mic_sink", 440, kAmp, 8.0);
  ASSERT_TRUE(eventually([&] { return levels_near(*mic.log, SpeakerTag::SelfSpeaker, kToneRms, 5); }, 15s));
  auto mic_samples = [&] {
    size_t n = 0;
    for (const auto& c : fed_.chunks()) n += c.tag == SpeakerTag::SelfSpeaker ? c.bytes.size() / 2 : 0;
    return n;
  };

  // Capturing starts before the sink is unloaded, since the watcher can write its line at any time
  // after that.
  testing::internal::CaptureStderr();
  pa_.unload_sink("test_sink");  // the system audio stops: no more echo reference
  // The microphone goes on: about 16,000 samples a second, not held back for a reference.
  const size_t before = mic_samples();
  // The sleep should bring about 24000 samples, and 16000 are demanded, which leaves a third for a
  // slow machine. A microphone waiting for the vanished reference would add next to nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(mic_samples(), before + 16000);
  // The test names no new default here. The server chooses one when the sink goes, and the capture
  // has to follow that choice.
  const bool followed = eventually([&] { return cap.loopback_device() == "OtherSink"; }, 15s);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(followed) << err;
  EXPECT_NE(err.find("[loopback] output changed TestSink -> OtherSink; rebinding"), std::string::npos) << err;
  EXPECT_FALSE(sys.log->ended());
  // Nothing is played into other_sink, so its levels are those of silence. Only their number can
  // show that the new stream delivers.
  const size_t sys_levels = sys.log->count();
  EXPECT_TRUE(eventually([&] { return sys.log->count() > sys_levels + 5; }, 10s));
}

TEST_F(PulseCapture, StopReleasesTheServerStreamsAndNothingArrivesAfterwards) {
  Capture cap(deps());
  auto mic = make_sink();
  auto sys = make_sink();
  cap.start_channel(SpeakerTag::SelfSpeaker, mic.ref);
  cap.start_channel(SpeakerTag::Others, sys.ref);
  // The test gives up its own references so that the checks for an ended level stream depend on
  // what Capture still holds.
  mic.ref.reset();
  sys.ref.reset();
  ASSERT_TRUE(mic.log->wait_count(3));
  ASSERT_TRUE(sys.log->wait_count(3));
  // The short listing has one line per recording stream on the server, so two line ends mean the
  // microphone and the loopback.
  auto recording = [&] { return pa_.pactl({"list", "short", "source-outputs"}); };
  const std::string before = recording();
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 2) << before;

  cap.stop_all();
  // Stopping and releasing are separate steps. Without this wait the server could still list a
  // stream in the check below.
  cap.wait_released();
  EXPECT_TRUE(mic.log->wait_ended());
  EXPECT_FALSE(sys.log->ended());  // kept for rebinding
  EXPECT_EQ(recording(), "");
  // Counted after the release, so a last buffer that was on its way during the stop is part of the
  // baseline. The tones that follow would raise the counts if a stream were left.
  const size_t chunks = fed_.chunk_count();
  const size_t levels = mic.log->count() + sys.log->count();
  Child a = pa_.play_tone("test_sink", 1000, kAmp, 1.0);
  Child b = pa_.play_tone("mic_sink", 1000, kAmp, 1.0);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(fed_.chunk_count(), chunks);
  EXPECT_EQ(mic.log->count() + sys.log->count(), levels);
}

TEST_F(PulseCapture, RecordsSecondsFromTheDefaultSource) {
  Child tone = pa_.play_tone("mic_sink", 440, kAmp, 5.0);
  // Gives the tone a head start, so that the recording does not open with much silence.
  std::this_thread::sleep_for(200ms);
  auto got = audio::record_seconds(1);
  ASSERT_TRUE(got) << got.error().report();
  EXPECT_GE(got->size(), 16000u);
  // Recording ends on a buffer boundary and may run over; a quarter of a second is the most
  // accepted here.
  EXPECT_LT(got->size(), 16000u + 4000u);
  // Only the last half second is measured, where the tone is certain to have settled. Silence at
  // the beginning would pull the RMS down.
  const std::vector<float> tail(got->end() - 8000, got->end());
  EXPECT_NEAR(rms(tail), kToneRms, 0.03);
}

}  // namespace
}  // namespace orvelle::test
