// The reader of event lines against nlohmann's parser: the same texts parse, the same values
// come out; and the quick common-run test against the full comparison.
#include "transcript/event_json.h"

#include <gtest/gtest.h>

#include <QString>
#include <nlohmann/json.hpp>
#include <random>

#include "transcript/transcript_text.h"

namespace parlivo {
namespace {

using event_json::Document;
using event_json::Value;
using nlohmann::json;

// The same value, as nlohmann reads it.
void expectSame(const Value& v, const json& j, const std::string& where) {
  SCOPED_TRACE(where);
  switch (j.type()) {
    case json::value_t::null:
      EXPECT_TRUE(v.isNull());
      break;
    case json::value_t::boolean:
      ASSERT_TRUE(v.isBool());
      EXPECT_EQ(v.boolean(), j.get<bool>());
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      ASSERT_TRUE(v.isNumber());
      // Such a value does not fit a signed 64-bit integer, so being a number is all that is
      // compared: 12345678901234567890 is above the limit of 9223372036854775807.
      if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX)) break;
      EXPECT_EQ(v.integer(), j.get<int64_t>());
      break;
    case json::value_t::number_float:
      ASSERT_TRUE(v.isNumber());
      // The conversion cuts towards zero, 3.75 to 3 and -0.5 to 0. Near 9.22e18 a cast to qint64
      // becomes undefined, hence the bound.
      if (std::abs(j.get<double>()) < 9e18) {
        EXPECT_EQ(v.integer(), qint64(j.get<double>()));
      }
      break;
    case json::value_t::string:
      ASSERT_TRUE(v.isString());
      EXPECT_EQ(v.text(), QString::fromStdString(j.get<std::string>()));
      break;
    case json::value_t::array: {
      ASSERT_TRUE(v.isArray());
      Value e = v.first();
      // Steps through the siblings alongside the indexes. After the last one e must be absent,
      // which proves the lengths equal; for an empty array first() is absent at once.
      for (size_t i = 0; i < j.size(); ++i, e = e.next()) {
        ASSERT_TRUE(e.exists());
        expectSame(e, j[i], where + "[" + std::to_string(i) + "]");
      }
      EXPECT_FALSE(e.exists());
      break;
    }
    case json::value_t::object:
      ASSERT_TRUE(v.isObject());
      // nlohmann keeps the last of a repeated name, so for "dup":1, "dup":2 the lookup has to give
      // 2.
      for (const auto& [key, value] : j.items()) expectSame(v[key], value, where + "." + key);
      break;
    default:
      break;
  }
}

TEST(EventJsonTest, ParsesWhatNlohmannParsesAndRejectsWhatItRejects) {
  const char* texts[] = {
      R"({"header":{"name":"SentenceEnd","status":20000000},"payload":{"result":"大家好","time":5200,"words":[{"text":"大家","startTime":1200,"endTime":1900}]}})",
      R"({"a":"esc \" \\ \/ \b \f \n \r \t end","b":"\u4f60\u597D","c":"\ud83d\ude00","d":""})",
      R"([1, -2, 3.75, -0.5, 1e3, 2E-2, 0, -0, 9007199254740993, 12345678901234567890])",
      R"({"nested":{"a":[{"b":[[],{}]},null,true,false]}, "dup":1, "dup":2})",
      " \t\r\n {\"spaces\" : [ 1 , 2 ] } \n",
      R"("just a string")",
      "42",
      "null",
      // Not JSON:
      "hello there",
      "{\"a\":1",
      "{\"a\":1,}",
      "[1,]",
      "{a:1}",
      "{\"a\":01}",
      "{\"a\":1.}",
      "{\"a\":.5}",
      "{\"a\":-}",
      "{\"a\":1e}",
      "{\"a\":\"unterminated}",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\\x\"}",
      "{\"a\":\"\\u12\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\\ud800x\"}",
      "{\"a\":tru}",
      "{\"a\":1} extra",
      "",
      "   ",
      "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const QString line = QString::fromUtf8(text);
    const Document doc(line);
    // With false as the third argument a bad text gives a discarded value instead of an exception.
    const json reference = json::parse(text, nullptr, false);
    // Stops at a disagreement, since there would be no pair of values to compare.
    ASSERT_EQ(doc.ok(), !reference.is_discarded());
    if (doc.ok()) expectSame(doc.root(), reference, "$");
  }
}

TEST(EventJsonTest, DeepNestingIsRefusedNotACrash) {
  // The brackets balance, so depth is the sole ground for refusal. A reader that recursed without
  // a limit could run out of stack here.
  const QString deep = QString(100'000, QLatin1Char('[')) + QString(100'000, QLatin1Char(']'));
  EXPECT_FALSE(Document(deep).ok());
}

TEST(EventJsonTest, AbsentValuesReadAsDefaults) {
  const QString line = QStringLiteral(R"({"n":null,"s":"x","o":{"k":[5]}})");
  const Document doc(line);
  const Value root = doc.root();
  EXPECT_FALSE(root["missing"].exists());
  // A lookup in an absent value is absent again, so callers can chain names without a check at
  // each step.
  EXPECT_FALSE(root["missing"]["deeper"].exists());
  EXPECT_TRUE(root["s"].text() == "x");
  EXPECT_TRUE(root["n"].text().isEmpty());
  // A text is not converted to a number; it reads as 0, as an absent value would.
  EXPECT_EQ(root["s"].integer(), 0);
  EXPECT_EQ(root["o"]["k"].first().integer(), 5);
  EXPECT_FALSE(root["o"]["k"].first().next().exists());
  // The exact piece of the line that the value was read from.
  EXPECT_EQ(root["o"].source(), QStringLiteral(R"({"k":[5]})"));
  // On an object first() gives the first member's value, which also knows its name.
  EXPECT_TRUE(root["o"].first().nameIs("k"));
}

TEST(CommonRunTest, AgreesWithTheLongestCommonSubstring) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    // Small alphabets give many runs; some texts are longer than the windows.
    const int alphabet = 2 + int(rng() % 6);
    auto make = [&](int length) {
      QString s;
      for (int i = 0; i < length; ++i) s += QChar(char16_t(0x4E00 + rng() % alphabet));
      return s;
    };
    // Lengths run from 0 to 399, so empty texts can occur as well.
    const QString a = make(int(rng() % 400));
    QString b = make(int(rng() % 400));
    // Every third round, if a is long enough, copies 12 units from near its end into b at a random
    // place. That guarantees a common run of at least the 10 asked for, and leaves the other
    // rounds to chance.
    if (round % 3 == 0 && a.size() > 20) b.insert(int(rng() % (b.size() + 1)), a.mid(a.size() - 15, 12));
    const int n = 10;
    SCOPED_TRACE(round);
    EXPECT_EQ(transcript::hasCommonRun(a, b, n), transcript::_lcs(a, b).len >= n);
  }
}

}  // namespace
}  // namespace parlivo
