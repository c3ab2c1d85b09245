// api::hotwords::sync_hotwords through the C bridge, as the interface calls it.
#include <gtest/gtest.h>

#include "support/abi_client.h"
#include "tingwu/mock/openapi_mock.h"

namespace orvelle::test {
namespace {

using tingwu::Call;
using tingwu::OpenApiMock;
using tingwu::ScopedEndpoint;

constexpr const char* kFn = "api::hotwords::sync_hotwords";

// `token` ends up in `securityToken` as it stands, so that field is present with null, with "" or
// with a text, never left out.
json config(const json& token = nullptr) {
  return {{"accessKeyId", "AK-abi"},
          {"accessKeySecret", "SK-abi-secret"},
          {"region", "cn-beijing"},
          {"securityToken", token}};
}

struct Outcome {
  Reply reply;
  std::string err;
};

// Runs one blocking call between starting and ending the stderr capture. GoogleTest allows one
// capture at a time, so the capture is closed here before the next call opens its own.
Outcome call(const json& args) {
  testing::internal::CaptureStderr();
  Reply r = Core::get().call(kFn, args, 60s);
  return {r, testing::internal::GetCapturedStderr()};
}

TEST(HotwordsAbi, EmptyListReturnsTheGivenIdWithoutARequest) {
  OpenApiMock mock({"AK-abi", "SK-abi-secret", std::nullopt});
  ScopedEndpoint env(mock.endpoint());
  struct Case {
    json id, result;
  };
  // A null id comes back as an empty text. "not/valid" holds a slash, which the id rule quoted in
  // the failure test does not allow, yet it is returned unchanged: with no words the id is not
  // checked.
  for (const Case& c : {Case{"vocab-9", "vocab-9"}, Case{nullptr, ""}, Case{"", ""}, Case{"not/valid", "not/valid"}}) {
    const Outcome out = call(json::array({config(), json::array(), c.id}));
    ASSERT_TRUE(out.reply.arrived);
    ASSERT_TRUE(out.reply.ok) << out.reply.text;
    EXPECT_EQ(out.reply.value(), c.result);
    EXPECT_EQ(out.err.find("[hotword]"), std::string::npos) << out.err;
  }
  // The mock lives through all four cases, so this covers each of them.
  EXPECT_TRUE(mock.calls().empty());
}

TEST(HotwordsAbi, CreatesThenUpdatesWithSignedRequests) {
  OpenApiMock mock({"AK-abi", "SK-abi-secret", "STS-abi"});
  ScopedEndpoint env(mock.endpoint());
  const json words = json::array({{{"word", "Parlivo"}, {"weight", 2}}, {{"word", "听悟"}, {"weight", -1}}});

  Outcome first = call(json::array({config("STS-abi"), words, nullptr}));
  ASSERT_TRUE(first.reply.ok) << first.reply.text;
  const std::string id = first.reply.value().get<std::string>();
  // The whole of stderr is compared, so a further line, or the two in another order, fails the
  // test.
  EXPECT_EQ(first.err,
            "[hotword] created vocabulary " + id + " (2 words)\n[hotword] synced 2 words -> PhraseId=" + id + "\n");
  // The list of word and weight pairs goes out as one object keyed by the word: {"Parlivo": 2,
  // "听悟": -1}.
  EXPECT_EQ(mock.calls(Call::CreatePhrases).at(0).body["WordWeights"], json({{"Parlivo", 2}, {"听悟", -1}}));

  Outcome second = call(json::array({config("STS-abi"), words, id}));
  ASSERT_TRUE(second.reply.ok) << second.reply.text;
  EXPECT_EQ(second.reply.value(), id);
  EXPECT_EQ(second.err,
            "[hotword] updated vocabulary " + id + " (2 words)\n[hotword] synced 2 words -> PhraseId=" + id + "\n");
  EXPECT_EQ(mock.calls().size(), 2u);
  EXPECT_TRUE(mock.problems().empty()) << mock.problems().front();
}

TEST(HotwordsAbi, FailuresArriveAsTheErrorReport) {
  OpenApiMock mock({"AK-abi", "SK-abi-secret", std::nullopt});
  ScopedEndpoint env(mock.endpoint());
  const json words = json::array({{{"word", "a"}, {"weight", 1}}});
  // No answer is queued for the update, so its failure comes from the mock itself; the sync then
  // falls back to creating, and this plain text is not the JSON it tries to parse.
  mock.push_answer(Call::CreatePhrases, OpenApiMock::text_answer(500, "down for SK-abi-secret"));
  Outcome out = call(json::array({config(""), words, "lost-vocab"}));
  ASSERT_TRUE(out.reply.arrived);
  ASSERT_FALSE(out.reply.ok);
  // `rfind(prefix, 0) == 0` is a starts-with test. The text of the cause after the indent is left
  // open.
  EXPECT_EQ(out.reply.text.rfind("parse phrases response: down for ***\n\nCaused by:\n    ", 0), 0u) << out.reply.text;
  EXPECT_NE(out.err.find("[hotword] update lost-vocab failed: UpdateTranscriptionPhrases failed: "), std::string::npos);
  EXPECT_NE(out.err.find("[hotword] sync FAILED: parse phrases response: down for ***\n"), std::string::npos)
      << out.err;
  EXPECT_EQ(out.err.find("SK-abi-secret"), std::string::npos) << out.err;
  EXPECT_EQ(mock.calls().size(), 2u);

  out = call(json::array({config(), words, "a b"}));
  ASSERT_FALSE(out.reply.ok);
  EXPECT_EQ(out.reply.text, "vocabulary id is not made of the characters A-Z a-z 0-9 - . _ ~");
  EXPECT_EQ(out.err, "[hotword] sync FAILED: vocabulary id is not made of the characters A-Z a-z 0-9 - . _ ~\n");
  // The count runs over the whole test: the failed update and the failed creation above made the
  // two.
  EXPECT_EQ(mock.calls().size(), 2u) << "no request for a refused id";

  out = call(json::array({config(), json::array({{{"word", "a"}, {"weight", "2"}}}), nullptr}));
  ASSERT_FALSE(out.reply.ok);
  // The argument number counts from one while the item number counts from zero, so `words`, at
  // index 1 of the array, is argument 2.
  EXPECT_EQ(out.reply.text,
            "api::hotwords::sync_hotwords: argument 2 (`words`): item 0: field `weight`: expected a signed 32-bit "
            "integer, got text");
}

}  // namespace
}  // namespace orvelle::test
