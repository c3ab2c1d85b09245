// Sample conversions of the capture path: device formats to float, down-mix, PCM16 chunks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvelle::resample {

// Device samples as 32-bit floats, appended to `out`: floats are copied, a signed 16-bit s
// becomes s / 32768, an unsigned 16-bit u becomes (u - 32768) / 32768.
void append_f32(std::span<const float> in, std::vector<float>& out);
void append_f32(std::span<const int16_t> in, std::vector<float>& out);
void append_f32(std::span<const uint16_t> in, std::vector<float>& out);

// Interleaved frames averaged to one channel. With 0 or 1 channels the samples are returned as
// they are; a trailing partial frame is dropped.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, uint16_t channels);

// One sample as PCM16: clamped to [-1, 1], times 32767, truncated toward zero; NaN gives 0.
int16_t to_i16(float x);

// A PCM16 chunk: 16-bit signed little-endian, two bytes per sample, no header.
std::vector<uint8_t> to_i16_bytes(std::span<const float> samples);

}  // namespace orvelle::resample
