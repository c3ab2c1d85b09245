// Vector kernels of the resampler and the echo canceller, built for AVX-512, AVX2 and plain x86-64
// and chosen at load time. Sums are accumulated in 32 interleaved 32-bit partial sums (element i
// goes to lane i mod 32), combined in a fixed order, so results are the same on every one.
#pragma once

#include <cstddef>

namespace orvelle::dsp {

// The sum of a[i].
float sum(const float* a, size_t n);

// The sum of a[i] * b[i].
float dot(const float* a, const float* b, size_t n);

// The sums of a[i] * b[i] and of b[i] * b[i], in one pass.
void dot_and_energy(const float* a, const float* b, size_t n, float* dot_out, float* energy_out);

// out[r] = the sum of rows[r][i] * x[i], for four rows.
void dot4(const float* const rows[4], const float* x, size_t n, float out[4]);

// a[i] = keep * a[i] + g * b[i].
void scale_add(float* a, float keep, float g, const float* b, size_t n);

// a[i] = keep * a[i] + g * b[i]; then the sum of the new a[i] * c[i] (as dot(a, c) would give it),
// in one pass.
float scale_add_dot(float* a, float keep, float g, const float* b, const float* c, size_t n);

}  // namespace orvelle::dsp
