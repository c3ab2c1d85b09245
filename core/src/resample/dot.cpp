#include "resample/dot.h"

#include <cstring>

// load() returns a vector by value. A 64-byte vector is returned in memory under the default
// target and in a register under AVX-512, so a helper left out of line (-O0) would be called by
// the AVX-512 clone with the other convention: the helpers are always inlined into each clone.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace orvelle::dsp {
namespace {

// Sixteen floats: one AVX-512 register, two AVX ones, four SSE2 ones, per clone.
typedef float v8 __attribute__((vector_size(64)));

[[gnu::always_inline]] inline v8 load(const float* p) {
  v8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store(float* p, const v8& v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline float hsum(const v8& lo, const v8& hi) {
  const v8 s = lo + hi;
  float l[16];
  std::memcpy(l, &s, sizeof l);
  float t[8];
  for (int i = 0; i < 8; ++i) t[i] = l[i] + l[i + 8];
  return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
}

}  // namespace

#define ORVELLE_DSP_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

ORVELLE_DSP_CLONES float sum(const float* a, size_t n) {
  v8 s0 = {}, s1 = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 += load(a + i);
    s1 += load(a + i + 16);
  }
  float s = hsum(s0, s1);
  for (; i < n; ++i) s += a[i];
  return s;
}

ORVELLE_DSP_CLONES float dot(const float* a, const float* b, size_t n) {
  v8 s0 = {}, s1 = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 += load(a + i) * load(b + i);
    s1 += load(a + i + 16) * load(b + i + 16);
  }
  float s = hsum(s0, s1);
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

ORVELLE_DSP_CLONES void dot_and_energy(const float* a, const float* b, size_t n, float* dot_out, float* energy_out) {
  v8 d0 = {}, d1 = {}, e0 = {}, e1 = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const v8 b0 = load(b + i), b1 = load(b + i + 16);
    d0 += load(a + i) * b0;
    d1 += load(a + i + 16) * b1;
    e0 += b0 * b0;
    e1 += b1 * b1;
  }
  float d = hsum(d0, d1), e = hsum(e0, e1);
  for (; i < n; ++i) {
    d += a[i] * b[i];
    e += b[i] * b[i];
  }
  *dot_out = d;
  *energy_out = e;
}

ORVELLE_DSP_CLONES void dot4(const float* const rows[4], const float* x, size_t n, float out[4]) {
  v8 s[4][2] = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const v8 x0 = load(x + i), x1 = load(x + i + 16);
    for (int r = 0; r < 4; ++r) {
      s[r][0] += load(rows[r] + i) * x0;
      s[r][1] += load(rows[r] + i + 16) * x1;
    }
  }
  for (int r = 0; r < 4; ++r) {
    float t = hsum(s[r][0], s[r][1]);
    for (size_t j = i; j < n; ++j) t += rows[r][j] * x[j];
    out[r] = t;
  }
}

ORVELLE_DSP_CLONES void scale_add(float* a, float keep, float g, const float* b, size_t n) {
  const v8 k = v8{} + keep;
  const v8 gv = v8{} + g;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) store(a + i, k * load(a + i) + gv * load(b + i));
  for (; i < n; ++i) a[i] = keep * a[i] + g * b[i];
}

ORVELLE_DSP_CLONES float scale_add_dot(float* a, float keep, float g, const float* b, const float* c, size_t n) {
  const v8 k = v8{} + keep;
  const v8 gv = v8{} + g;
  v8 d0 = {}, d1 = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const v8 a0 = k * load(a + i) + gv * load(b + i);
    const v8 a1 = k * load(a + i + 16) + gv * load(b + i + 16);
    store(a + i, a0);
    store(a + i + 16, a1);
    d0 += a0 * load(c + i);
    d1 += a1 * load(c + i + 16);
  }
  float d = hsum(d0, d1);
  for (; i < n; ++i) {
    a[i] = keep * a[i] + g * b[i];
    d += a[i] * c[i];
  }
  return d;
}

}  // namespace orvelle::dsp
