/*
 * Converts samples without keeping state, dividing by 32768 on the way in but multiplying by 32767
 * on the way out, so a round trip is not exact: 16384 becomes 0.5 and returns as 16383.
 */
#include "resample/convert.h"

#include <cmath>

namespace orvelle::resample {

void append_f32(std::span<const float> in, std::vector<float>& out) { out.insert(out.end(), in.begin(), in.end()); }

void append_f32(std::span<const int16_t> in, std::vector<float>& out) {
  out.reserve(out.size() + in.size());
  for (int16_t s : in) out.push_back(static_cast<float>(s) / 32768.0f);
}

void append_f32(std::span<const uint16_t> in, std::vector<float>& out) {
  out.reserve(out.size() + in.size());
  for (uint16_t u : in) {
    // Flipping the top bit subtracts 32768 in two's complement: 0x8000 becomes 0, and 0 becomes
    // -32768, which gives -1.0.
    const auto flipped = static_cast<int16_t>(static_cast<uint16_t>(u ^ 0x8000u));
    out.push_back(static_cast<float>(flipped) * (1.0f / 32768.0f));
  }
}

std::vector<float> downmix_to_mono(std::span<const float> interleaved, uint16_t channels) {
  // This also keeps a count of 0 away from the division below.
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  const size_t frames = interleaved.size() / channels;
  std::vector<float> out(frames);
  const float n = static_cast<float>(channels);
  for (size_t f = 0; f < frames; ++f) {
    const float* frame = interleaved.data() + f * channels;
    float sum = 0.0f;
    for (uint16_t c = 0; c < channels; ++c) sum += frame[c];
    out[f] = sum / n;
  }
  return out;
}

int16_t to_i16(float x) {
  // NaN fails both comparisons below and would reach the integer conversion, which is undefined
  // for it.
  if (std::isnan(x)) return 0;
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  // |x * 32767| <= 32767, so the truncating conversion stays in range.
  return static_cast<int16_t>(x * 32767.0f);
}

std::vector<uint8_t> to_i16_bytes(std::span<const float> samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The unsigned cast keeps the bit pattern for splitting: -1.0 gives -32767, or 0x8001, stored
    // as 01 80.
    const auto v = static_cast<uint16_t>(to_i16(samples[i]));
    out[2 * i] = static_cast<uint8_t>(v & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace orvelle::resample
