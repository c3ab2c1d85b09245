// api::stream::start_qwen through the C bridge, against the Qwen WebSocket mock.
#include <gtest/gtest.h>

#include "qwen/mock/qwen_mock.h"
#include "support/abi_client.h"
#include "support/temp_home.h"

namespace orvelle::test {
namespace {

using qwen::QwenMock;

constexpr const char* kStart = "api::stream::start_qwen";

// The vocabulary goes in as one string that itself holds JSON, while the hints are a real array.
// The start has to parse that string, which is why the run-task checked below carries it as an
// object.
json config(const QwenMock& mock) {
  return {{"url", mock.url()},
          {"apiKey", "sk-abi-key"},
          {"model", "qwen3-asr-flash-realtime"},
          {"languageHints", {"zh"}},
          {"vocabulary", R"({"通义":5,"Parlivo":4})"}};
}

TEST(QwenAbi, ASessionFromStartToFinishTask) {
  TempHome home;
  QwenMock mock("sk-abi-key");
  auto call = Core::get().stream(kStart, json::array({config(mock), "selfSpeaker"}));
  const Reply r = call->wait_reply();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // The first event is the answer to run-task, so from here on the task id and the mock's first
  // recorded text can be read without another wait.
  ASSERT_TRUE(call->wait_count(1));
  const std::string id = mock.task_id(0);
  EXPECT_EQ(call->events()[0], QwenMock::started_event(id));

  const json run = json::parse(mock.texts(0).at(0));
  EXPECT_EQ(run["payload"]["model"], "qwen3-asr-flash-realtime");
  EXPECT_EQ(run["payload"]["parameters"]["language_hints"], json({"zh"}));
  EXPECT_EQ(run["payload"]["parameters"]["vocabulary"], json({{"Parlivo", 4}, {"通义", 5}}));
  EXPECT_EQ(mock.server().record(0).authorization, "Bearer sk-abi-key");

  mock.send_result(0, "第一句。", true);
  ASSERT_TRUE(call->wait_count(2));
  EXPECT_EQ(call->events()[1], QwenMock::result_event(id, "第一句。", true));

  ASSERT_TRUE(Core::get().call("api::stream::stop_streaming", json::array({"selfSpeaker"})).ok);
  ASSERT_TRUE(call->wait_end(30s));
  EXPECT_EQ(call->end_calls(), 1);
  EXPECT_EQ(call->events().back(), QwenMock::finished_event(id));
  // The two texts are run-task and finish-task; a third would mean something was sent twice.
  EXPECT_EQ(mock.texts(0).size(), 2u);
  EXPECT_EQ(mock.problems(), std::vector<std::string>{});  // finish-task with the run-task's id
}

// Each case spoils one argument and leaves the other valid, so the error can be tied to it. The
// start must reply with the error and end its stream without opening a connection, hence the zero
// count after the loop.
TEST(QwenAbi, MalformedStartsFailNamingTheArgument) {
  QwenMock mock("k");
  json no_key = config(mock);
  no_key.erase("apiKey");
  json bad_hints = config(mock);
  bad_hints["languageHints"] = "zh";
  const std::pair<json, std::string> cases[] = {
      {json::array({no_key, "others"}), "`apiKey` is missing"},
      {json::array({bad_hints, "others"}), "`config`"},
      {json::array({config(mock), 1}), "`channel`"},
  };
  for (const auto& [args, mentions] : cases) {
    auto call = Core::get().stream(kStart, args);
    const Reply r = call->wait_reply();
    ASSERT_TRUE(r.arrived);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find(mentions), std::string::npos) << r.text;
    // The last two cases carry the key in their config, so an error that quoted the argument back
    // would show it here.
    EXPECT_EQ(r.text.find("sk-abi-key"), std::string::npos) << r.text;
    EXPECT_TRUE(call->wait_end());
  }
  EXPECT_EQ(mock.server().connection_count(), 0u);
}

}  // namespace
}  // namespace orvelle::test
