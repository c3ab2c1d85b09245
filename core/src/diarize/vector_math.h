// Vector arithmetic of speaker identification, all in 32-bit floats.
#pragma once

#include <span>
#include <vector>

namespace orvelle::diarize {

// Cosine similarity over the first min(|a|, |b|) elements, with the dot product and both sums of
// squares accumulated in one pass; 0 when that prefix is empty or either sum of squares is 0.
float similarity(std::span<const float> a, std::span<const float> b);

// Divides every element by the Euclidean length when the sum of squares is above 0.
void unit_scale(std::span<float> v);

// w·a[k] + (1 − w)·b[k] over the shorter length.
std::vector<float> blend(std::span<const float> a, std::span<const float> b, float w);

}  // namespace orvelle::diarize
