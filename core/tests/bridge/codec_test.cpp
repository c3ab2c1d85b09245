#include <gtest/gtest.h>

#include "bridge/codec.h"

namespace orvelle::bridge {

struct Sample {
  int64_t id = 0;
  std::string title;
  std::optional<int64_t> ended;
  SpeakerTag tag = SpeakerTag::SelfSpeaker;
  std::vector<float> values;
};

template <>
struct RecordTraits<Sample> {
  static constexpr const char* name = "Sample";
  static constexpr auto fields = std::make_tuple(field("id", &Sample::id), field("title", &Sample::title),
                                                 field("endedAt", &Sample::ended), field("tag", &Sample::tag),
                                                 field("values", &Sample::values));
};

namespace {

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
  EXPECT_TRUE(Codec<SpeakerTag>::decode("self", t));
  EXPECT_TRUE(Codec<SpeakerTag>::decode(1, t));
}

TEST(Codec, RecordsRoundTripAndNameBadFields) {
  Sample s{7, "会议", std::nullopt, SpeakerTag::Others, {0.5f, -1.0f}};
  const json j = Codec<Sample>::encode(s);
  EXPECT_EQ(j.dump(), R"({"endedAt":null,"id":7,"tag":"others","title":"会议","values":[0.5,-1.0]})");
  Sample back{};
  ASSERT_FALSE(Codec<Sample>::decode(j, back));
  EXPECT_EQ(back.title, "会议");
  EXPECT_EQ(back.values.size(), 2u);

  struct Case {
    std::string text;
    std::string error;
  };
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

TEST(Codec, TypeNamesDescribeRecords) {
  EXPECT_EQ(Codec<Sample>::type_name(), "Sample{id:i64,title:str,endedAt:opt<i64>,tag:SpeakerTag,values:list<f32>}");
}

}  // namespace
}  // namespace orvelle::bridge
