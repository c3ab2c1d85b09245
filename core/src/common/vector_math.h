// Vector arithmetic of embeddings (speaker identification, stored voiceprints), all in 32-bit
// floats, summed in index order. The two similarities differ only where a vector is empty, has
// no energy, or the lengths differ; each caller keeps the rule it was written for.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace orvelle {

// Cosine similarity of vectors of one length, with the dot product and both sums of squares
// accumulated in one pass; none when the lengths differ or either sum of squares is 0 (which
// includes two empty vectors).
std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b);

// Cosine similarity over the first min(|a|, |b|) elements, summed as cosine_similarity does; 0
// when that prefix is empty or either sum of squares over it is 0.
float prefix_similarity(std::span<const float> a, std::span<const float> b);

// Divides every element by the Euclidean length when the sum of squares is above 0; a zero
// vector is left unchanged.
void unit_scale(std::span<float> v);

// w·a[k] + (1 − w)·b[k] over the shorter length.
std::vector<float> blend(std::span<const float> a, std::span<const float> b, float w);

}  // namespace orvelle
