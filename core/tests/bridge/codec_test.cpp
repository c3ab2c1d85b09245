/*
 * Checks the conversion between C++ values and JSON in both directions. Decoding returns an
 * optional error text, so an empty result means success and the tests negate it. Sample gets its
 * codec from the RecordTraits specialization, whose field list drives encoding, decoding, error
 * names and the type description. The last part compares json_text, which writes text directly,
 * with the text of the encoded tree.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "bridge/codec.h"

namespace orvelle::bridge {

// Holds one member of each kind the record tests need: integer, text, optional, enumeration and
// list.
struct Sample {
  int64_t id = 0;
  std::string title;
  std::optional<int64_t> ended;
  SpeakerTag tag = SpeakerTag::SelfSpeaker;
  std::vector<float> values;
};

}  // namespace orvelle::bridge

namespace orvelle {

// The specialization has to stand in the template's own namespace and come before the first use of
// Codec<Sample>, hence the closing and reopening of the namespaces.
template <>
struct RecordTraits<bridge::Sample> {
  using R = bridge::Sample;
  static constexpr const char* name = "Sample";
  // The first part of each pair is the JSON name, which may differ from the member: ended travels
  // as endedAt.
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("title", &R::title),
                                                 field("endedAt", &R::ended), field("tag", &R::tag),
                                                 field("values", &R::values));
};

}  // namespace orvelle

namespace orvelle::bridge {

namespace {

// Returns none on success and the error text otherwise; the decoded value is dropped. json::parse
// throws on broken text, so the cases must be valid JSON.
template <class T>
std::optional<std::string> decode_text(const std::string& text) {
  T v{};
  return Codec<T>::decode(json::parse(text), v);
}

TEST(Codec, IntegersAreRangeChecked) {
  struct Case {
    std::string text;
    bool u32_ok, i32_ok, i64_ok;
  };
  // The numbers sit on the edges of the types: 4294967295 is the largest u32 and one more is
  // refused, -2147483648 is the smallest i32 and one less is refused. A fraction is not rounded
  // and a number in quotes is not converted.
  const Case cases[] = {
      {"0", true, true, true},
      {"-1", false, true, true},
      {"4294967295", true, false, true},
      {"4294967296", false, false, true},
      {"-2147483648", false, true, true},
      {"-2147483649", false, false, true},
      {"9223372036854775807", false, false, true},
      {"1.5", false, false, false},
      {"\"3\"", false, false, false},
      {"null", false, false, false},
      {"true", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!decode_text<uint32_t>(c.text), c.u32_ok) << c.text;
    EXPECT_EQ(!decode_text<int32_t>(c.text), c.i32_ok) << c.text;
    EXPECT_EQ(!decode_text<int64_t>(c.text), c.i64_ok) << c.text;
  }
}

TEST(Codec, SpeakerTagUsesInterfaceNames) {
  EXPECT_EQ(Codec<SpeakerTag>::encode(SpeakerTag::SelfSpeaker), "selfSpeaker");
  EXPECT_EQ(Codec<SpeakerTag>::encode(SpeakerTag::Others), "others");
  SpeakerTag t{};
  EXPECT_FALSE(Codec<SpeakerTag>::decode("others", t));
  EXPECT_EQ(t, SpeakerTag::Others);
  // Both an unknown name and a number in place of a name give an error.
  EXPECT_TRUE(Codec<SpeakerTag>::decode("self", t));
  EXPECT_TRUE(Codec<SpeakerTag>::decode(1, t));
}

TEST(Codec, RecordsRoundTripAndNameBadFields) {
  Sample s{7, "会议", std::nullopt, SpeakerTag::Others, {0.5f, -1.0f}};
  const json j = Codec<Sample>::encode(s);
  // The keys come out in alphabetical order, not in field order, because the JSON object sorts
  // them. 0.5 and -1.0 are exact as floats, so their text is predictable.
  EXPECT_EQ(j.dump(), R"({"endedAt":null,"id":7,"tag":"others","title":"会议","values":[0.5,-1.0]})");
  Sample back{};
  ASSERT_FALSE(Codec<Sample>::decode(j, back));
  EXPECT_EQ(back.title, "会议");
  EXPECT_EQ(back.values.size(), 2u);

  struct Case {
    std::string text;
    std::string error;
  };
  // List items count from 0, unlike call arguments: in [1,"x"] the text is item 1. The integer
  // before it passes as a number.
  const Case cases[] = {
      {R"({"title":"a","tag":"others","values":[]})", "field `id` is missing"},
      {R"({"id":1,"title":2,"tag":"others","values":[]})", "field `title`: expected text, got an integer"},
      {R"({"id":1,"title":"a","tag":"others","values":[1,"x"]})", "field `values`: item 1: expected a number, got text"},
      {R"([1,2])", "expected an object Sample, got a list"},
  };
  for (const auto& c : cases) {
    auto err = decode_text<Sample>(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(*err, c.error);
  }
  // An absent optional field is none.
  ASSERT_FALSE(decode_text<Sample>(R"({"id":1,"title":"a","tag":"others","values":[]})" ));
}

// The text written straight from a value is the tree's text, byte for byte.
template <class T>
void expect_tree_text(const T& v) {
  // These dump settings mean no indentation, non-ASCII characters left as they are, and malformed
  // UTF-8 replaced by U+FFFD. Without the replace handler, dump would throw on the broken texts
  // below.
  EXPECT_EQ(json_text(v), Codec<T>::encode(v).dump(-1, ' ', false, json::error_handler_t::replace));
}

TEST(Codec, TextWrittenWithoutATreeIsTheTreesText) {
  // Mixes characters that need escaping with several kinds of malformed UTF-8. The explicit length
  // 17 keeps the zero byte and the "end" after it, which a plain literal would lose.
  const std::string texts[] = {
      "",
      "plain ASCII",
      "引号\"与反斜杠\\ 换行\n回车\r制表\t退格\b换页\f",
      std::string("\x01\x1f\x7f/</script>\0end", 17),
      "表情😀与𠀀",
      "\xC0\x80 overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 beyond U+10FFFF",
      "cut short \xE4\xB8",
      "\x80 lone continuation \xFF",
      "Ωμέγα \xEF\xBF\xBD",
  };
  for (const auto& t : texts) expect_tree_text(t);
  // The fixed seed gives the same 2000 texts on every run.
  std::mt19937 rng(26);
  for (int n = 0; n < 2000; ++n) {
    std::string t(rng() % 12, '\0');
    // About a quarter of the bytes are control characters and the rest lie from 0x80 up, so
    // escapes and broken sequences meet in many combinations.
    for (char& c : t) c = static_cast<char>(rng() % 4 == 0 ? rng() % 0x20 : 0x80 + rng() % 0x80);
    expect_tree_text(t);
  }
  for (int64_t i : {std::numeric_limits<int64_t>::min(), int64_t(-1), int64_t(0), std::numeric_limits<int64_t>::max()})
    expect_tree_text(i);
  expect_tree_text(std::numeric_limits<uint64_t>::max());
  // JSON has no form for NaN or infinity; the tree writes them as null, and the direct writer has
  // to do the same.
  for (double d : {0.1, -1.0, 1e-7, 1e300, std::nan(""), std::numeric_limits<double>::infinity()}) expect_tree_text(d);
  // vector<bool> hands out proxy objects instead of bool references, so it needs a check of its
  // own.
  expect_tree_text(std::vector<bool>{true, false});
  expect_tree_text(std::vector<std::optional<int32_t>>{1, std::nullopt});
  expect_tree_text(std::vector<Sample>{});
  expect_tree_text(std::vector<Sample>{{7, "会议\n", std::nullopt, SpeakerTag::Others, {0.5f, -1.0f}},
                                       {-2, "\xFE", 9, SpeakerTag::SelfSpeaker, {}}});
}

TEST(Codec, TypeNamesDescribeRecords) {
  // Here the fields keep their declared order and show their JSON names.
  EXPECT_EQ(Codec<Sample>::type_name(), "Sample{id:i64,title:str,endedAt:opt<i64>,tag:SpeakerTag,values:list<f32>}");
}

}  // namespace
}  // namespace orvelle::bridge
