// Sample conversions of the capture path: device formats to float, down-mix, PCM16 bytes.
#include "resample/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvelle::resample {
namespace {

// The calls append to the same vector, so the results add up in order. Signed samples are divided
// by 32768, which keeps 32767 just below 1; unsigned ones first lose 32768, so 49152 gives 16384 /
// 32768 = 0.5. Floats are not clamped.
TEST(Convert, DeviceSamplesBecomeFloats) {
  std::vector<float> out;
  append_f32(std::vector<int16_t>{-32768, 0, 16384, 32767}, out);
  append_f32(std::vector<uint16_t>{0, 32768, 49152, 65535}, out);
  append_f32(std::vector<float>{0.25f, -2.0f}, out);
  const std::vector<float> want = {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f,  //
                                   -1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f,  //
                                   0.25f, -2.0f};
  EXPECT_EQ(out, want);
}

// With 3 channels, 0.3, 0.6 and 0.9 average to 0.6, and the lone 7.0 at the end is no full frame
// and is dropped. 0 channels acts like 1.
TEST(Convert, DownmixAveragesFramesAndDropsAPartialOne) {
  struct Case {
    std::vector<float> in;
    uint16_t channels;
    std::vector<float> want;
  };
  const Case cases[] = {
      {{1.0f, 0.0f, 1.0f, 0.0f}, 2, {0.5f, 0.5f}},
      {{0.3f, 0.6f, 0.9f, 0.1f, 0.2f, 0.3f, 7.0f}, 3, {0.6f, 0.2f}},
      {{0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
      {{0.1f, 0.2f, 0.3f}, 0, {0.1f, 0.2f, 0.3f}},
      {{0.5f}, 2, {}},
  };
  for (const auto& c : cases) {
    const auto got = downmix_to_mono(c.in, c.channels);
    ASSERT_EQ(got.size(), c.want.size()) << c.channels;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.channels << " " << i;
  }
}

// Samples are clamped to ±1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5, then
// 16383, or 0x3FFF. So -1 becomes -32767, not -32768. NaN becomes silence.
TEST(Convert, Pcm16BytesClampTruncateAndAreLittleEndian) {
  struct Case {
    float x;
    uint8_t lo, hi;
  };
  const Case cases[] = {
      {1.0f, 0xFF, 0x7F},
      {-1.0f, 0x01, 0x80},
      {2.0f, 0xFF, 0x7F},
      {-7.5f, 0x01, 0x80},
      {0.00002f, 0x00, 0x00},
      {-0.00002f, 0x00, 0x00},
      {0.5f, 0xFF, 0x3F},
      {-0.5f, 0x01, 0xC0},
      {std::numeric_limits<float>::quiet_NaN(), 0x00, 0x00},
      {std::numeric_limits<float>::infinity(), 0xFF, 0x7F},
  };
  for (const auto& c : cases) {
    const auto b = to_i16_bytes(std::vector<float>{c.x});
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], c.lo) << c.x;
    EXPECT_EQ(b[1], c.hi) << c.x;
  }
  EXPECT_EQ(to_i16_bytes(std::vector<float>(7, 0.1f)).size(), 14u);
}

}  // namespace
}  // namespace orvelle::resample
