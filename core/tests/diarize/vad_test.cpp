// Voice activity segmentation: frame rules, cuts, pauses, minimum length, batching.
#include "diarize/vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace orvelle::diarize {
namespace {

// 20 ms at 16 kHz, so a pattern of n letters lasts 20·n ms.
constexpr size_t kFrame = 320;

// One frame per letter: 'L' a loud tone, 'Q' digital silence, 'n' quiet noise.
std::vector<float> frames(const std::string& pattern) {
  std::vector<float> out;
  // Counts samples across frames and does not restart at each letter, so neighbouring loud frames
  // form one unbroken tone.
  size_t i = 0;
  for (char c : pattern) {
    for (size_t k = 0; k < kFrame; ++k, ++i) {
      float x = 0;
      // 300 Hz fits six whole periods into a frame, so every loud frame has the same mean square,
      // 0.3² / 2 = 0.045, about -13.5 dB.
      if (c == 'L') x = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 300.0 * static_cast<double>(i) / 16000.0));
      // A constant square of 0.000004 is about -54 dB: above digital silence but below the -45 dB
      // limit for a first noise floor.
      if (c == 'n') x = (i % 2 ? 0.002f : -0.002f);
      out.push_back(x);
    }
  }
  return out;
}

std::string rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Keeps the number of samples in place of the samples, so that a failed comparison of whole lists
// stays cheap and readable.
struct Span {
  uint64_t start_ms, end_ms;
  size_t samples;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<VoiceSegment>& segs) {
  std::vector<Span> out;
  for (const auto& s : segs) out.push_back({s.start_ms, s.end_ms, s.samples.size()});
  return out;
}

std::vector<Span> run(const std::string& pattern, bool flush, size_t batch = 0) {
  Vad vad;
  const auto audio = frames(pattern);
  std::vector<VoiceSegment> segs;
  // A batch of 0 means one push of everything. An empty pattern leaves it 0, but then the loop
  // does not run.
  if (batch == 0) batch = audio.size();
  for (size_t i = 0; i < audio.size(); i += batch) {
    // The last batch is shortened to what is left, as subspan must not reach past the end.
    auto got = vad.push(std::span(audio).subspan(i, std::min(batch, audio.size() - i)));
    for (auto& s : got) segs.push_back(std::move(s));
  }
  if (flush) {
    if (auto s = vad.flush()) segs.push_back(std::move(*s));
  }
  return spans(segs);
}

TEST(Vad, SegmentsFramePatterns) {
  struct Case {
    const char* what;
    std::string pattern;
    bool flush;
    std::vector<Span> want;
  };
  // Times follow from the letters: 10 quiet frames are 200 ms and 60 loud ones 1,200 ms, so the
  // first case spans 200-1400 ms with 60 × 320 = 19,200 samples. The limits in frames are 15 quiet
  // to close, 25 for the minimum length and 150 for a cut.
  const Case cases[] = {
      {"1.2 s of speech after silence, then 0.5 s of silence",
       rep('Q', 10) + rep('L', 60) + rep('Q', 25),
       false,
       {{200, 1400, 19200}}},
      {"480 ms is too short", rep('Q', 5) + rep('L', 24) + rep('Q', 20), true, {}},
      {"500 ms is kept", rep('Q', 5) + rep('L', 25) + rep('Q', 20), true, {{100, 600, 8000}}},
      {"a 280 ms pause stays inside the segment",
       rep('L', 30) + rep('Q', 14) + rep('L', 30) + rep('Q', 15),
       false,
       {{0, 1480, 74 * kFrame}}},
      {"a 300 ms pause closes it",
       rep('L', 30) + rep('Q', 15) + rep('L', 30) + rep('Q', 15),
       false,
       {{0, 600, 9600}, {900, 1500, 9600}}},
      {"7 s of speech is cut every 3 s; the flush returns the rest",
       rep('L', 350),
       true,
       {{0, 3000, 48000}, {3000, 6000, 48000}, {6000, 7000, 16000}}},
      {"a 200 ms rest after a cut is dropped", rep('L', 160) + rep('Q', 15), false, {{0, 3000, 48000}}},
      {"silence right after a cut gives no empty segment", rep('L', 150) + rep('Q', 20), false, {{0, 3000, 48000}}},
      {"a flush inside a pause drops the pause", rep('L', 30) + rep('Q', 5), true, {{0, 600, 9600}}},
      {"without a flush an open segment stays open", rep('L', 30) + rep('Q', 5), false, {}},
      {"a loud start opens at once", rep('L', 40) + rep('Q', 15), false, {{0, 800, 12800}}},
      {"speech over quiet noise", rep('n', 50) + rep('L', 40) + rep('n', 15), false, {{1000, 1800, 12800}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.pattern, c.flush), c.want) << c.what;
  }
}

TEST(Vad, BatchSizeDoesNotMatter) {
  const std::string pattern = rep('Q', 7) + rep('L', 37) + rep('Q', 14) + rep('L', 12) + rep('Q', 16) + rep('L', 170) +
                              rep('Q', 3) + rep('L', 31) + rep('Q', 2);
  // The 14-frame pause stays inside: 37 + 14 + 12 = 63 frames, 140-1400 ms. After 16 quiet frames
  // speech starts at 1720 ms and is cut 150 frames later. The rest is 20 + 3 + 31 = 54 frames, or
  // 17,280 samples, without the last two quiet ones.
  const auto want = run(pattern, true);
  ASSERT_EQ(want, (std::vector<Span>{{140, 1400, 20160}, {1720, 4720, 48000}, {4720, 5800, 17280}}));
  // Sizes on both sides of a frame, single samples, and 4,801, which is 15 frames and one sample,
  // so that the split moves through the frames.
  for (size_t batch : {1, 7, 160, 319, 320, 321, 1600, 4801}) {
    EXPECT_EQ(run(pattern, true, batch), want) << "batch " << batch;
  }
}

TEST(Vad, SegmentSamplesRunFromFirstLoudFrameToLastOne) {
  Vad vad;
  auto audio = frames(rep('Q', 3) + rep('L', 26) + rep('Q', 15));
  auto segs = vad.push(audio);
  ASSERT_EQ(segs.size(), 1u);
  // Frames 3 to 28 are the loud ones. The 15 quiet frames that closed the segment are not part of
  // it.
  const std::vector<float> loud(audio.begin() + 3 * kFrame, audio.begin() + 29 * kFrame);
  EXPECT_EQ(segs[0].samples, loud);
}

TEST(Vad, RemainderWaitsForTheNextBatch) {
  Vad vad;
  auto audio = frames(rep('L', 2));
  // One frame of 320 is analysed, and 10 samples wait inside the detector.
  vad.push(std::span(audio).first(330));
  EXPECT_EQ(vad.frames_done(), 1u);
  EXPECT_FALSE(vad.flush()) << "a flush never analyses a partial frame";
  EXPECT_EQ(vad.frames_done(), 1u);
  // The 10 waiting samples and these 310 make the second frame; had the flush dropped them, the
  // count would stay at 1.
  vad.push(std::span(audio).subspan(330, 310));
  EXPECT_EQ(vad.frames_done(), 2u);
}

// A constant frame of value `a` has the energy 20·log10(|a|) dB; find the value whose computed
// energy is exactly `db` (searching neighbouring floats), mirroring the detector's arithmetic.
float amplitude_for(float db) {
  // Adds up in float, one sample at a time, because an exact match depends on the same rounding as
  // in the detector. The 1e-12 keeps the logarithm finite for silence.
  auto energy = [](float a) {
    float sum = 0;
    for (size_t k = 0; k < kFrame; ++k) sum += a * a;
    return 10.0f * std::log10(sum / static_cast<float>(kFrame) + 1e-12f);
  };
  // The mathematical answer, which rounding can leave a few floats off the wanted energy.
  float a = std::pow(10.0f, db / 20.0f);
  for (int step = 0; step < 4000; ++step) {
    if (energy(a) == db) return a;
    // Moves to the next float up when too quiet and down when too loud, so no candidate on the way
    // is skipped.
    a = std::nextafter(a, energy(a) < db ? 1.0f : 0.0f);
  }
  // No float gave the exact value within the steps; the caller asserts that it did not get 0.
  return 0;
}

TEST(Vad, NoiseFloorAndStrictThreshold) {
  struct Case {
    const char* what;
    float first_db;
    float want_floor;
    bool loud;
  };
  const Case cases[] = {
      {"a first frame quieter than -45 dB sets the floor", -60.0f, -60.0f, false},
      {"a louder first frame sets -45 dB", -42.0f, -45.0f, false},
      {"exactly 6 dB above the floor is quiet", -39.0f, -45.0f, false},
      {"anything louder opens a segment", -38.5f, -45.0f, true},
  };
  for (const auto& c : cases) {
    // Only the case on the threshold needs an exact amplitude, since a rounding error there could
    // flip the result; the others are far enough away.
    const float a = c.first_db == -39.0f ? amplitude_for(c.first_db) : std::pow(10.0f, c.first_db / 20.0f);
    ASSERT_NE(a, 0.0f) << c.what;
    Vad vad;
    std::vector<float> frame(kFrame, a);
    vad.push(frame);
    EXPECT_EQ(vad.in_speech(), c.loud) << c.what;
    // For the quiet cases the floor has already moved once: from -45 with a -39 dB frame it
    // becomes 0.95 × -45 + 0.05 × -39 = -44.7.
    if (c.loud) {
      EXPECT_EQ(vad.noise_floor_db(), c.want_floor) << c.what << ": the floor stays on loud frames";
    } else {
      // The floor set by the first frame then moves with it as a quiet frame outside speech.
      EXPECT_FLOAT_EQ(vad.noise_floor_db(), 0.95f * c.want_floor + 0.05f * c.first_db) << c.what;
    }
  }
}

TEST(Vad, FloorMovesOnlyOnQuietFramesOutsideSpeech) {
  Vad vad;
  vad.push(frames(rep('n', 1)));
  const float floor = vad.noise_floor_db();
  // 14 quiet frames are 280 ms, one short of closing the segment, so all of them still count as
  // speech.
  vad.push(frames(rep('L', 30) + rep('Q', 14)));
  EXPECT_EQ(vad.noise_floor_db(), floor) << "loud frames and pauses inside speech keep the floor";
  vad.push(frames(rep('Q', 1)));
  EXPECT_EQ(vad.noise_floor_db(), floor) << "the frame that closes a segment keeps it too";
  // The first quiet frame outside speech. Silence has about -120 dB, which pulls the floor from
  // -54 to about -57.
  vad.push(frames(rep('Q', 1)));
  EXPECT_LT(vad.noise_floor_db(), floor);
}

}  // namespace
}  // namespace orvelle::diarize
