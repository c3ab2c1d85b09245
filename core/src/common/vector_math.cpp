/*
 * Compares, normalises and mixes float vectors; both similarities share one loop and differ in how
 * they treat unequal lengths and a missing result.
 */
#include "common/vector_math.h"

#include <algorithm>
#include <cmath>

namespace orvelle {
namespace {

// The cosine over the first n elements; none without energy on either side.
std::optional<float> cosine_over(std::span<const float> a, std::span<const float> b, size_t n) {
  float dot = 0, qa = 0, qb = 0;
  for (size_t k = 0; k < n; ++k) {
    dot += a[k] * b[k];
    qa += a[k] * a[k];
    qb += b[k] * b[k];
  }
  // Written as a negated comparison so that a NaN sum also gives none.
  if (!(qa > 0) || !(qb > 0)) return std::nullopt;
  return dot / (std::sqrt(qa) * std::sqrt(qb));
}

}  // namespace

std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return std::nullopt;
  return cosine_over(a, b, a.size());
}

float prefix_similarity(std::span<const float> a, std::span<const float> b) {
  // For (3, 4) and (3, 4, 9) the last element is ignored: 25 / (5 · 5) = 1.
  return cosine_over(a, b, std::min(a.size(), b.size())).value_or(0.0f);
}

void unit_scale(std::span<float> v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  if (sum > 0) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
  }
}

// The result is not rescaled; a caller wanting unit length applies unit_scale afterwards.
std::vector<float> blend(std::span<const float> a, std::span<const float> b, float w) {
  const size_t n = std::min(a.size(), b.size());
  std::vector<float> out(n);
  for (size_t k = 0; k < n; ++k) out[k] = w * a[k] + (1.0f - w) * b[k];
  return out;
}

}  // namespace orvelle
