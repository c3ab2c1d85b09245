/*
 * Checks the limits that protect JSON handling from deep or long input. The depth is counted on
 * the raw text, before a tree is built, and parse_json_limited refuses what goes too deep. The
 * prefix and quotation helpers keep values short in error messages.
 */
#include "common/json_limits.h"

#include <gtest/gtest.h>

namespace orvelle {
namespace {

std::string nested(size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(JsonLimits, DepthIsCountedOnTheTextOutsideStrings) {
  struct Case {
    std::string text;
    size_t max_depth;
    std::optional<size_t> excess;
  };
  // The excess is the index, counted from 0, of the outermost container's item that goes too deep.
  // With 64 levels behind "[1, 2, " the total is 65, and the item at fault is number 2.
  const Case cases[] = {
      {nested(64), 64, std::nullopt},
      {nested(65), 64, 0},
      {"[1, 2, " + nested(64) + "]", 64, 2},
      {"{\"a\": 1, \"b\": {\"c\": " + nested(63) + "}}", 64, 1},
      {"[1, {\"k,\": [2]}, " + nested(3) + "]", 3, 2},
      // Brackets, commas and escaped quotes inside strings do not count.
      {"[\"" + nested(100) + "\"]", 2, std::nullopt},
      {"[\"a\\\"[[[[\", [\"\\\\\", [1]]]", 3, std::nullopt},
      {"[\"a\\\"[[[[\", [\"\\\\\", [[1]]]]", 3, 1},
      // Broken text is scanned all the same.
      {std::string(70, '['), 64, 0},
      {"]]]]" + nested(3), 3, std::nullopt},
      {"", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_depth_excess(c.text, c.max_depth), c.excess) << c.text.substr(0, 80);
  }
}

TEST(JsonLimits, LimitedParsingRefusesDeepTextAndShortensReaderErrors) {
  // The object adds one level to the 63 lists, which makes exactly the 64 allowed.
  auto ok = parse_json_limited("{\"a\": " + nested(63) + "}");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE((*ok)["a"].is_array());

  auto deep = parse_json_limited(nested(65));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "JSON nested deeper than 64 levels");

  auto broken = parse_json_limited("[\"" + std::string(100'000, 'x'));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("[json.exception.parse_error", 0), 0u);
  // Room for 200 ASCII characters and the three bytes of the ellipsis.
  EXPECT_LE(broken.error().message().size(), 203u);
}

TEST(JsonLimits, PrefixesKeepWholeCharacters) {
  EXPECT_EQ(text_prefix("short"), "short");
  EXPECT_EQ(text_prefix("abcdef", 3), "abc\u2026");
  // Lengths count characters, not bytes.
  EXPECT_EQ(text_prefix("会议记录", 2), "会议\u2026");
  EXPECT_EQ(text_prefix("会议", 2), "会议");
  // The literal is split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(text_prefix(std::string("a\xff") + "b", 5), "a\uFFFDb");
  EXPECT_EQ(quote_json_value(nlohmann::json(std::string(50, 'y'))), "\"" + std::string(40, 'y') + "\u2026\"");
  EXPECT_EQ(quote_json_value(nlohmann::json::parse("[[1]]")), "a list");
  EXPECT_EQ(quote_json_value(nlohmann::json::parse("{}")), "an object");
  EXPECT_EQ(quote_json_value(nlohmann::json(5)), "5");
}

}  // namespace
}  // namespace orvelle
