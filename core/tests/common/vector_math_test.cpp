#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "common/vector_math.h"

namespace orvelle {
namespace {

using Vec = std::vector<float>;

// Both similarities side by side: they agree on vectors of one length with energy, and part
// where a vector is empty, silent (or not a number), or longer than the other.
TEST(VectorMath, SimilaritiesKeepTheirOwnRulesForSilentEmptyAndUnequalVectors) {
  struct Case {
    const char* what;
    Vec a, b;
    std::optional<float> cosine;  // cosine_similarity
    float prefix;                 // prefix_similarity
  };
  const float r = 1.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {"same direction", {1, 2, 3}, {2, 4, 6}, 1.0f, 1.0f},
      {"opposite", {1, 0}, {-1, 0}, -1.0f, -1.0f},
      {"orthogonal", {1, 0}, {0, 3}, 0.0f, 0.0f},
      {"45 degrees", {1, 0}, {1, 1}, r, r},
      {"zero vector on the left", {0, 0, 0}, {1, 2, 3}, std::nullopt, 0.0f},
      {"zero vector on the right", {1, 2, 3}, {0, 0, 0}, std::nullopt, 0.0f},
      {"two zero vectors", {0, 0}, {0, 0}, std::nullopt, 0.0f},
      {"two empty vectors", {}, {}, std::nullopt, 0.0f},
      {"one empty vector", {}, {1, 2}, std::nullopt, 0.0f},
      {"lengths differ: the prefix still counts", {1, 0, 5}, {1, 0}, std::nullopt, 1.0f},
      {"lengths differ: silent prefix", {0, 0, 5}, {1, 2}, std::nullopt, 0.0f},
      {"not a number counts as no energy", {NAN, 1}, {1, 1}, std::nullopt, 0.0f},
  };
  for (const auto& c : cases) {
    const std::optional<float> cosine = cosine_similarity(c.a, c.b);
    const float prefix = prefix_similarity(c.a, c.b);
    ASSERT_EQ(cosine.has_value(), c.cosine.has_value()) << c.what;
    if (c.cosine) EXPECT_NEAR(*cosine, *c.cosine, 1e-6f) << c.what;
    EXPECT_NEAR(prefix, c.prefix, 1e-6f) << c.what;
    // Where both have an answer it is the same float, bit for bit.
    if (cosine) EXPECT_EQ(*cosine, prefix) << c.what;
  }
}

TEST(VectorMath, UnitScaleLeavesTheZeroVectorAndScalesTheRest) {
  struct Case {
    const char* what;
    Vec v, want;
  };
  const Case cases[] = {
      {"3-4-5", {3, 4}, {0.6f, 0.8f}},
      {"already unit", {0, 1, 0}, {0, 1, 0}},
      {"negative", {-2, 0}, {-1, 0}},
      {"zero vector", {0, 0, 0}, {0, 0, 0}},
      {"empty", {}, {}},
  };
  for (auto c : cases) {
    unit_scale(c.v);
    ASSERT_EQ(c.v.size(), c.want.size()) << c.what;
    for (size_t k = 0; k < c.v.size(); ++k) EXPECT_NEAR(c.v[k], c.want[k], 1e-6f) << c.what << " [" << k << "]";
  }
}

TEST(VectorMath, BlendWeighsTheLeftAndStopsAtTheShorter) {
  EXPECT_EQ(blend(Vec{1, 1, 1}, Vec{0, 0}, 0.7f), (Vec{0.7f, 0.7f}));
  EXPECT_EQ(blend(Vec{2, 4}, Vec{4, 8}, 0.5f), (Vec{3, 6}));
  EXPECT_TRUE(blend(Vec{}, Vec{1}, 0.5f).empty());
}

}  // namespace
}  // namespace orvelle
