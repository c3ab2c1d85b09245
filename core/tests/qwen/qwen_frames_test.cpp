// The run-task and finish-task texts and their task id.
#include "qwen/frames.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvelle::qwen {
namespace {

using namespace std::chrono;

// This is 1735689600123456789 in hexadecimal, padded to 32 digits; the task id test below derives
// the same text from that time.
const std::string kId = "00000000000000001816687ec7b2cd15";

QwenStartConfig base_config() {
  QwenStartConfig c;
  c.url = "wss://dashscope.example/api-ws/v1/inference";
  c.api_key = "sk-test";
  c.model = "qwen3-asr-flash-realtime";
  return c;
}

// Spells out the expected run-task text with the members of each object in alphabetical order.
// Both arguments are pasted in raw: `parameters` must be a complete JSON object and `model` must
// already be escaped.
std::string run_task_with(const std::string& parameters, const std::string& model = "qwen3-asr-flash-realtime") {
  return R"({"header":{"action":"run-task","streaming":"duplex","task_id":")" + kId +
         R"("},"payload":{"function":"recognition","input":{},"model":")" + model + R"(","parameters":)" + parameters +
         R"(,"task":"asr","task_group":"audio"}})";
}

// The parameters sent with no hints and no usable vocabulary. In sorted order `language_hints`
// goes between `format` and `sample_rate`, and `vocabulary` comes last.
const std::string kFixedParameters = R"({"disfluency_removal_enabled":true,"format":"pcm","sample_rate":16000})";

// Times before the epoch are clamped to zero instead of wrapping to a huge number. One second and
// 5 ns is 1,000,000,005, or 3b9aca05 in hexadecimal, and the latest time point gives the largest
// signed 64-bit value, so the upper 16 digits stay zero.
TEST(QwenTaskId, NanosecondsSinceTheEpochIn32HexDigits) {
  const system_clock::time_point epoch{};
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {epoch, std::string(32, '0')},
      {epoch - seconds(5), std::string(32, '0')},
      {epoch + nanoseconds(1), "00000000000000000000000000000001"},
      {epoch + seconds(1) + nanoseconds(5), "0000000000000000000000003b9aca05"},
      {epoch + nanoseconds(1735689600123456789LL), "00000000000000001816687ec7b2cd15"},
      {system_clock::time_point::max(), "00000000000000007fffffffffffffff"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(task_id_at(t), want);

  const std::string now = task_id_at(system_clock::now());
  EXPECT_EQ(now.size(), 32u);
  EXPECT_TRUE(std::all_of(now.begin(), now.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }))
      << now;
  // Comparing the texts compares the times: the ids have equal length, and the digits 0-9 sort
  // before a-f.
  EXPECT_GT(now, task_id_at(epoch + seconds(1609459200)));  // later than 2021
}

TEST(QwenFrames, BothFramesByteForByte) {
  const Frames f = build_frames(base_config(), kId);
  EXPECT_EQ(f.run_task, run_task_with(kFixedParameters));
  EXPECT_EQ(f.finish_task, R"({"header":{"action":"finish-task","streaming":"duplex","task_id":")" + kId +
                               R"("},"payload":{"input":{}}})");
  EXPECT_EQ(f.vocabulary_words, 0u);
}

// A vocabulary that does not parse, is not an object or has no members leaves the fixed parameters
// unchanged and counts 0 words; it does not fail the build. The count is of top-level names after
// repeats are merged: `b`, `a`, `b` gives 2, and one name with a nested object gives 1.
TEST(QwenFrames, HintsModelAndVocabularyRules) {
  struct Case {
    std::string name;
    std::vector<std::string> hints;
    std::string vocabulary;
    std::string parameters;
    size_t words;
    // `model` is the raw setting and `model_json` its escaped form in the frame. The defaults let
    // the cases about hints and vocabulary leave both out.
    std::string model = "qwen3-asr-flash-realtime";
    std::string model_json = "qwen3-asr-flash-realtime";
  };
  // Left open after `"vocabulary":`, so a case appends the vocabulary object and one more brace to
  // close the parameters.
  const std::string with_vocab_head =
      R"({"disfluency_removal_enabled":true,"format":"pcm","sample_rate":16000,"vocabulary":)";
  const Case cases[] = {
      {"three hints in order",
       {"zh", "en", "ja"},
       "",
       R"({"disfluency_removal_enabled":true,"format":"pcm","language_hints":["zh","en","ja"],"sample_rate":16000})",
       0},
      {"hints unchanged, not trimmed or de-duplicated",
       {" zh", "zh", ""},
       "",
       R"({"disfluency_removal_enabled":true,"format":"pcm","language_hints":[" zh","zh",""],"sample_rate":16000})",
       0},
      {"empty vocabulary", {}, "", kFixedParameters, 0},
      {"vocabulary not JSON", {}, "通义: 5", kFixedParameters, 0},
      {"vocabulary cut short", {}, R"({"a":1)", kFixedParameters, 0},
      {"vocabulary an array", {}, R"([{"a":1}])", kFixedParameters, 0},
      {"vocabulary a string", {}, R"("word")", kFixedParameters, 0},
      {"vocabulary an empty object", {}, " { } ", kFixedParameters, 0},
      {"members sorted, a repeated name keeps its last value",
       {},
       R"({"b":2,"a":1,"b":3})",
       with_vocab_head + R"({"a":1,"b":3}})",
       2},
      {"values as parsed, names by bytes",
       {},
       "\n{\"阿里云\": 4, \"z\": null, \"Qwen\": \"x\", \"w\": 1.5}\n",
       with_vocab_head + R"({"Qwen":"x","w":1.5,"z":null,"阿里云":4}})",
       4},
      {"nested values kept",
       {"yue"},
       R"({"k":{"y":[2,1],"x":true}})",
       R"({"disfluency_removal_enabled":true,"format":"pcm","language_hints":["yue"],"sample_rate":16000,"vocabulary":{"k":{"x":true,"y":[2,1]}}})",
       1},
      {"model escaped, non-ASCII as UTF-8", {}, "", kFixedParameters, 0, "模型\"\\\n", "模型\\\"\\\\\\n"},
  };
  for (const auto& c : cases) {
    QwenStartConfig cfg = base_config();
    cfg.language_hints = c.hints;
    cfg.vocabulary = c.vocabulary;
    cfg.model = c.model;
    const Frames f = build_frames(cfg, kId);
    EXPECT_EQ(f.run_task, run_task_with(c.parameters, c.model_json)) << c.name;
    EXPECT_EQ(f.vocabulary_words, c.words) << c.name;
  }
}

// The decision rests on `event` inside the `header` object. A search for the words would wrongly
// end a session when a speaker's sentence contains them, as in the third case. Text that is not
// JSON, or a header that is a string, must give false and not throw.
TEST(QwenEvents, OnlyATaskFailedEventIsTheServicesRefusal) {
  struct Case {
    std::string frame;
    bool failed;
  };
  const Case cases[] = {
      {R"({"header":{"event":"task-failed","error_code":"InvalidApiKey"},"payload":{}})", true},
      {R"({"header": {"task_id": "t", "event": "task-failed"}})", true},
      {R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":{"text":"task-failed"}}}})", false},
      {R"({"header":{"event":"task-started"},"payload":{}})", false},
      {R"({"event":"task-failed"})", false},
      {"task-failed", false},
      {R"({"header":"task-failed"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_task_failed_event(c.frame), c.failed) << c.frame;
}

}  // namespace
}  // namespace orvelle::qwen
