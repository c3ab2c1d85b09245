// The per-buffer path of a capture stream, driven directly: conversion, 16 kHz, routes, levels.
#include "audio/data_path.h"

#include <gtest/gtest.h>

#include "aec/ring.h"
#include "helpers/audio_fixtures.h"
#include "resample/convert.h"

namespace orvelle::test {
namespace {

using audio::CaptureState;
using audio::InputBuffer;
using audio::SampleFormat;

// The rings are shared with the stream under test, so a test can push reference audio in
// beforehand and read the fill afterwards. Time moves only when a test advances the clock.
class DataPath : public ::testing::Test {
 protected:
  // A stream that cannot be created fails the test through EXPECT_TRUE and comes back as a null
  // pointer, since ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<CaptureState> make(SpeakerTag tag, audio::StreamConfig c, bool aec = true) {
    audio::DataPathDeps deps;
    deps.outputs = fed_.outputs();
    deps.rings = rings_;
    deps.aec_enabled = aec;
    deps.clock = clock_.fn();
    auto s = CaptureState::create(tag, c, sink_.ref, deps);
    EXPECT_TRUE(s);
    return s ? std::move(*s) : nullptr;
  }
  // The buffer only points at the vector's samples, so the vector must outlive the on_buffer call.
  // A temporary made inside that call's argument lives just long enough; a buffer stored in a
  // table needs a named vector.
  template <class T>
  static InputBuffer buffer(const std::vector<T>& v, int64_t t = 0) {
    InputBuffer b;
    b.samples = std::span<const T>(v);
    b.capture_ns = t;
    return b;
  }

  Fed fed_;
  std::shared_ptr<aec::Rings> rings_ = std::make_shared<aec::Rings>();
  ManualClock clock_;
  TestSink sink_ = make_sink();
};

// Input already at 16 kHz mono needs no resampling, so the bytes can be compared exactly with a
// direct conversion of the input.
TEST_F(DataPath, SixteenKilohertzMonoPassesThroughAsPcm16) {
  auto s = make(SpeakerTag::Others, config(SampleFormat::F32, 16000, 1));
  const std::vector<float> in = {0.5f, -0.25f, 1.0f, -1.0f, 0.0f};
  s->on_buffer(buffer(in));
  const auto chunks = fed_.chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].tag, SpeakerTag::Others);
  EXPECT_EQ(chunks[0].bytes, resample::to_i16_bytes(in));
  EXPECT_EQ(chunks[0].bytes.size(), 2 * in.size());
  const auto levels = sink_.log->levels();
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].tag, SpeakerTag::Others);
  EXPECT_FLOAT_EQ(levels[0].level, audio::chunk_level(in));
  // The system audio also feeds speaker recognition and the echo reference.
  ASSERT_EQ(fed_.diar().size(), 1u);
  EXPECT_EQ(fed_.diar()[0].samples, in);
  EXPECT_EQ(rings_->reference.fill(), in.size());
}

// 512 frames at 48 kHz are not enough for the resampler to give output, so every second buffer
// produces a chunk. A buffer without output must send neither an empty chunk nor a level.
TEST_F(DataPath, BuffersTooShortForTheResamplerSendNothing) {
  auto s = make(SpeakerTag::Others, config(SampleFormat::F32, 48000, 1));
  std::vector<size_t> chunks_after, levels_after;
  for (int i = 0; i < 4; ++i) {
    s->on_buffer(buffer(sine(440, 48000, 512, 0.5, 1, 512 * i)));
    // 40 ms is longer than the 33 ms between levels, so a missing level can only come from missing
    // audio and not from the rate limit.
    clock_.advance(40ms);
    chunks_after.push_back(fed_.chunk_count());
    levels_after.push_back(sink_.log->count());
  }
  EXPECT_EQ(chunks_after, (std::vector<size_t>{0, 1, 1, 2}));
  EXPECT_EQ(levels_after, (std::vector<size_t>{0, 1, 1, 2}));
}

// The expected numbers follow from scaling by 32767 and cutting: the stereo frame (1, 0) averages
// to 0.5 and gives 16383, and 0.75 gives 24575.25, then 24575.
TEST_F(DataPath, DeviceFormatsAndChannelsBecomeMono) {
  struct Case {
    const char* what;
    audio::StreamConfig cfg;
    InputBuffer buf;
    std::vector<int16_t> want;
  };
  // These vectors are named because the buffers in the table only refer to them.
  const std::vector<float> stereo = {1.0f, 0.0f, 1.0f, 0.0f};
  const std::vector<int16_t> i16 = {-32768, 0, 16384};
  const std::vector<uint16_t> u16 = {0, 32768, 49152};
  const std::vector<float> mono = {0.25f, -0.5f, 0.75f};
  const Case cases[] = {
      {"stereo left 1, right 0", config(SampleFormat::F32, 16000, 2), buffer(stereo), {16383, 16383}},
      {"i16", config(SampleFormat::I16, 16000, 1), buffer(i16), {-32767, 0, 16383}},
      {"u16", config(SampleFormat::U16, 16000, 1), buffer(u16), {-32767, 0, 16383}},
      {"zero channels", config(SampleFormat::F32, 16000, 0), buffer(mono), {8191, -16383, 24575}},
  };
  for (const auto& c : cases) {
    Fed fed;
    audio::DataPathDeps deps;
    deps.outputs = fed.outputs();
    deps.rings = std::make_shared<aec::Rings>();
    // There is no level sink here; the audio must get through without one.
    auto s = CaptureState::create(SpeakerTag::Others, c.cfg, nullptr, deps);
    ASSERT_TRUE(s) << c.what;
    (*s)->on_buffer(c.buf);
    ASSERT_EQ(fed.chunk_count(), 1u) << c.what;
    std::vector<int16_t> got;
    const auto chunks = fed.chunks();
    const auto& b = chunks[0].bytes;
    // The low byte comes first. The cast restores the sign: 0x01 and 0x80 make 0x8001, which is
    // -32767.
    for (size_t i = 0; i + 1 < b.size(); i += 2) got.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// The end is the capture time plus frames divided by rate, counted in the device's own format: 960
// samples in 2 channels are 480 frames, and at 48 kHz that is 10 ms.
TEST_F(DataPath, ReferenceEndTimeCountsDeviceFrames) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    size_t samples;
    int64_t t;
    int64_t end;
  };
  const Case cases[] = {
      {2, 48000, 960, 1'000'000, 1'000'000 + 10'000'000},
      {1, 44100, 441, 0, 10'000'000},
      {0, 16000, 160, 5, 5 + 10'000'000},  // no channels counts as one
      {1, 0, 3, 0, 3'000'000'000},         // no rate counts as 1 Hz
  };
  for (const auto& c : cases) EXPECT_EQ(audio::buffer_end_ns(c.t, c.samples, c.channels, c.rate), c.end);

  auto s = make(SpeakerTag::Others, config(SampleFormat::F32, 16000, 2));
  // 640 interleaved samples are 320 frames, so 20 ms; counting samples instead of frames would put
  // the end at 40 ms.
  s->on_buffer(buffer(std::vector<float>(640, 0.1f), 7'000'000));
  EXPECT_EQ(rings_->reference.end_ns(), 7'000'000 + 20'000'000);
}

// The interval runs from the last level reported, not from the last buffer. The buffers arrive at
// 0, 10, 32, 33, 65 and 2,065 ms: 32 is too early, 33 is just enough, and 65 is only 32 ms after
// that.
TEST_F(DataPath, LevelsComeAtMostEvery33Milliseconds) {
  auto s = make(SpeakerTag::Others, config(SampleFormat::F32, 16000, 1));
  const std::vector<float> loud(160, 0.5f);
  const struct {
    std::chrono::milliseconds before;
    bool reported;
  } steps[] = {{0ms, true}, {10ms, false}, {22ms, false}, {1ms, true}, {32ms, false}, {2000ms, true}};
  size_t want = 0;
  for (const auto& st : steps) {
    clock_.advance(st.before);
    s->on_buffer(buffer(loud));
    want += st.reported ? 1 : 0;
    EXPECT_EQ(sink_.log->count(), want) << st.before.count();
  }
  EXPECT_EQ(fed_.chunk_count(), 6u);  // every buffer still reaches recognition
}

// For 0.3 and 0.4 the mean square is (0.09 + 0.16) / 2 = 0.125, whose root is 0.3536. For 3 and -2
// the root is about 2.55 and is capped at 1.
TEST_F(DataPath, LevelIsTheRmsOfTheChunkCappedAtOne) {
  auto s = make(SpeakerTag::Others, config(SampleFormat::F32, 16000, 1));
  const struct {
    std::vector<float> in;
    float level;
  } cases[] = {
      {{0.6f, -0.6f, 0.6f, -0.6f}, 0.6f}, {{3.0f, -2.0f}, 1.0f}, {{0.0f, 0.0f}, 0.0f}, {{0.3f, 0.4f}, 0.35355339f}};
  for (const auto& c : cases) {
    // More than 33 ms must pass before each buffer, or no new level would come and back() would
    // still show the previous case.
    clock_.advance(50ms);
    s->on_buffer(buffer(c.in));
    ASSERT_FALSE(sink_.log->levels().empty());
    EXPECT_FLOAT_EQ(sink_.log->levels().back().level, c.level);
  }
}

TEST_F(DataPath, MicrophoneAudioThatIsSystemAudioIsWithheldButMetered) {
  auto s = make(SpeakerTag::SelfSpeaker, config(SampleFormat::F32, 16000, 1), /*aec=*/false);
  std::vector<float> speech(6000);
  // A tone multiplied by a rising sweep gives a varied signal, unlike a steady tone, which would
  // match itself at many offsets.
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = 0.4f * std::sin(0.05f * i) * std::sin(0.0031f * i * i);
  rings_->reference.push(speech, 1);
  // The microphone hears the newest 1,024 reference samples: bleed 1.0.
  const std::vector<float> echo(speech.end() - 1024, speech.end());
  s->on_buffer(buffer(echo));
  EXPECT_EQ(fed_.chunk_count(), 0u);
  EXPECT_EQ(sink_.log->count(), 1u);
  // The microphone ring takes the samples even though the chunk is withheld.
  EXPECT_EQ(rings_->mic.fill(), 1024u);

  // Audio of its own passes.
  clock_.advance(50ms);
  s->on_buffer(buffer(sine(300, 16000, 1024, 0.3)));
  ASSERT_EQ(fed_.chunk_count(), 1u);
  EXPECT_EQ(fed_.chunks()[0].tag, SpeakerTag::SelfSpeaker);
  EXPECT_EQ(sink_.log->count(), 2u);
  // Microphone audio is not passed to speaker recognition, not even when it is sent to
  // recognition.
  EXPECT_TRUE(fed_.diar().empty());
}

// The limit itself counts as bleed. 0.59999996 and 0.6000001 are the float values next to 0.6f on
// either side, so the test tells "at least" from "more than".
TEST_F(DataPath, MicrophoneChunksAtABleedOfSixTenthsOrMoreAreWithheld) {
  const struct {
    float bleed;
    bool fed;
  } cases[] = {{0.0f, true}, {0.59999996f, true}, {0.6f, false}, {0.6000001f, false}, {1.0f, false}};
  for (const auto& c : cases) {
    Fed fed;
    auto sink = make_sink();
    audio::DataPathDeps deps;
    deps.outputs = fed.outputs();
    deps.rings = std::make_shared<aec::Rings>();
    // A fixed value replaces the estimate made from the rings, which can therefore stay empty.
    deps.bleed = [&](const aec::Rings&) { return c.bleed; };
    auto s = CaptureState::create(SpeakerTag::SelfSpeaker, config(SampleFormat::F32, 16000, 1), sink.ref, deps);
    ASSERT_TRUE(s);
    (*s)->on_buffer(buffer(std::vector<float>(320, 0.25f)));
    EXPECT_EQ(fed.chunk_count(), c.fed ? 1u : 0u) << c.bleed;
    ASSERT_EQ(sink.log->count(), 1u) << c.bleed;  // metered either way
    EXPECT_FLOAT_EQ(sink.log->levels()[0].level, 0.25f);
  }
}

// With echo cancelling on, a microphone chunk that runs past the reference is held back, along
// with its level, until the reference has caught up.
TEST_F(DataPath, MicrophoneChunksWaitingForTheReferenceReportNothingYet) {
  auto s = make(SpeakerTag::SelfSpeaker, config(SampleFormat::F32, 16000, 1));
  rings_->reference.push(std::vector<float>(4000, 0.0f), 1'000'000'000);
  s->on_buffer(buffer(std::vector<float>(320, 0.2f), 1'080'000'000));  // ends 100 ms past the reference
  EXPECT_EQ(fed_.chunk_count(), 0u);
  EXPECT_EQ(sink_.log->count(), 0u);
  // The reference now ends at 1.3 s, beyond both microphone chunks, which end at 1.1 s and 1.12 s.
  // The next buffer therefore releases the held chunk together with its own.
  rings_->reference.push(std::vector<float>(4000, 0.0f), 1'300'000'000);
  clock_.advance(50ms);
  s->on_buffer(buffer(std::vector<float>(320, 0.2f), 1'100'000'000));
  ASSERT_EQ(fed_.chunk_count(), 1u);
  EXPECT_EQ(fed_.chunks()[0].bytes.size(), 2u * 640u);  // both chunks, in one hand-off
}

}  // namespace
}  // namespace orvelle::test

namespace orvelle::test {
namespace {

// Every chunk reaches recognition and speaker recognition with its place on the session clock:
// the samples of one capture stream follow one another, a new stream and a new anchor are placed
// by the steady clock, and a withheld microphone chunk still takes its time.
TEST(SessionClockPlaces, ChunksKeepTheirPlaceAcrossRestartsWithheldAudioAndANewAnchor) {
  ManualClock steady;
  audio::SessionClock clock;
  Fed fed;
  // The streams read this through a reference, so flipping it changes the bleed of a stream that
  // is already running.
  bool withhold = false;
  auto sink = make_sink();
  auto make = [&](SpeakerTag tag) {
    audio::DataPathDeps deps;
    deps.outputs = fed.outputs();
    deps.rings = std::make_shared<aec::Rings>();
    deps.aec_enabled = false;
    deps.clock = steady.fn();
    // Both channels share this one clock, which is what puts them on the same time line. It is
    // declared before the streams and so outlives them.
    deps.session_clock = &clock;
    deps.bleed = [&](const aec::Rings&) { return withhold ? 1.0f : 0.0f; };
    auto s = CaptureState::create(tag, config(SampleFormat::F32, 16000, 1), sink.ref, deps);
    EXPECT_TRUE(s);
    return std::move(*s);
  };
  auto push = [&](CaptureState& s) {
    InputBuffer b;
    const std::vector<float> v(1600, 0.1f);  // 100 ms
    b.samples = std::span<const float>(v);
    s.on_buffer(b);
  };
  // Places are counted in samples at 16 kHz, 16 to the millisecond.
  auto last_at = [&] { return fed.chunks().back().at / 16; };  // ms

  // Ties 60,000 ms of session time to the present steady time; the first buffer, 100 ms long and
  // ending 300 ms later, therefore begins at 60,200.
  clock.set(60'000, steady.fn()());
  steady.advance(std::chrono::milliseconds(300));
  auto others = make(SpeakerTag::Others);
  push(*others);
  EXPECT_EQ(last_at(), 60'200u) << "the first buffer ends now: 60 s + 300 ms";
  EXPECT_EQ(fed.diar().back().at, fed.chunks().back().at) << "speaker recognition gets the same place";
  steady.advance(std::chrono::milliseconds(900));  // a late buffer still follows the one before
  // By the steady clock this buffer would begin at 61,100; within one stream the sample count
  // decides, so it begins at 60,300.
  push(*others);
  EXPECT_EQ(last_at(), 60'300u);

  // A restarted capture stream is placed by the steady clock, never before its own last audio.
  steady.advance(std::chrono::milliseconds(2'000));
  // The new stream is created before the assignment destroys the old one. The steady clock now
  // stands at 63,200 in session time, less 100 ms for the buffer.
  others = make(SpeakerTag::Others);
  push(*others);
  EXPECT_EQ(last_at(), 63'100u);

  // The microphone, started later, keeps to the same time line; its withheld audio leaves a gap.
  auto mic = make(SpeakerTag::SelfSpeaker);
  push(*mic);
  EXPECT_EQ(last_at(), 63'100u);
  withhold = true;
  push(*mic);
  withhold = false;
  // The withheld chunk took 63,200 to 63,300, so this one begins after it, although nothing was
  // sent for that stretch.
  push(*mic);
  EXPECT_EQ(last_at(), 63'300u);

  // A new anchor (a recording continues a stored meeting) places each channel's next buffer.
  clock.set(5'000, steady.fn()());
  steady.advance(std::chrono::milliseconds(100));
  // The place jumps back from 63,200 to 5,000: a new anchor overrides the count of samples for one
  // buffer, and the next follows on from there without any clock movement.
  push(*others);
  EXPECT_EQ(last_at(), 5'000u);
  push(*others);
  EXPECT_EQ(last_at(), 5'100u);
}

}  // namespace
}  // namespace orvelle::test
