// api::stream::start_tingwu through the C bridge, against the OpenAPI and meeting mocks.
#include <gtest/gtest.h>

#include "support/abi_client.h"
#include "support/temp_home.h"
#include "tingwu/mock/meeting_mock.h"
#include "tingwu/mock/openapi_mock.h"

namespace orvelle::test {
namespace {

using tingwu::Call;
using tingwu::MeetingMock;
using tingwu::OpenApiMock;
using tingwu::ScopedEndpoint;

constexpr const char* kStart = "api::stream::start_tingwu";
const std::string kSecret = "SECRET-abi-123";
const std::string kToken = "STS-abi-xyz";
// The mock compares this text byte for byte, so key order and spacing count.
// `enable_intermediate_result` is true because config() asks for output level 2.
const std::string kStartFrame =
    R"({"header":{"name":"StartTranscription","namespace":"SpeechTranscriber"},"payload":{"enable_intermediate_result":true,"enable_inverse_text_normalization":true,"enable_punctuation_prediction":true,"format":"pcm","sample_rate":16000}})";

// The two hints become a JSON array, as neither element is itself a pair. The empty target list is
// spelled `json::array()` because bare braces would give null.
json config() {
  return {{"accessKeyId", "AKID-abi"},
          {"accessKeySecret", kSecret},
          {"appKey", "app-abi"},
          {"region", "cn-shanghai"},
          {"sourceLanguage", "multilingual"},
          {"languageHints", {"cn", "en"}},
          {"translationTargets", json::array()},
          {"outputLevel", 2},
          {"diarizationEnabled", true},
          {"speakerCount", 2},
          {"phraseId", "ph-abi"},
          {"securityToken", kToken}};
}

TEST(TingwuAbi, AMeetingSessionFromStartToTheStoppedTask) {
  TempHome home;
  OpenApiMock api({"AKID-abi", kSecret, kToken});
  ScopedEndpoint env(api.endpoint());
  MeetingMock meeting(kStartFrame);
  // Has to come before the start: the answer to CreateTask carries this address, and the session
  // connects to it.
  api.set_meeting_join_url(meeting.url());

  auto call = Core::get().stream(kStart, json::array({config(), "others"}));
  const Reply r = call->wait_reply();
  ASSERT_TRUE(r.ok) << r.text;
  // The reply to the start carries no data; what the session has to say arrives as events.
  EXPECT_EQ(r.text, "null");
  ASSERT_TRUE(call->wait_count(2));  // the task, then the service's answer to the start frame
  ASSERT_EQ(api.created_tasks().size(), 1u);
  const std::string id = api.created_tasks()[0];
  // The argument is "others" but the line shows "Others", the display form of the channel.
  EXPECT_EQ(call->events()[0], "[tingwu:Others] task created: " + id);
  EXPECT_EQ(call->events()[1], MeetingMock::started_frame(0));

  const json body = api.calls(Call::CreateTask).at(0).body;
  EXPECT_EQ(body["AppKey"], "app-abi");
  EXPECT_EQ(body["Input"]["LanguageHints"], json({"cn", "en"}));
  // The flat settings of config() are regrouped here: `speakerCount` 2 becomes `SpeakerCount`
  // inside `Diarization`, beside `DiarizationEnabled`.
  EXPECT_EQ(body["Parameters"]["Transcription"], json({{"Diarization", {{"SpeakerCount", 2}}},
                                                       {"DiarizationEnabled", true},
                                                       {"OutputLevel", 2},
                                                       {"PhraseId", "ph-abi"}}));

  meeting.send_sentence(0, 1, "会议开始。", true);
  ASSERT_TRUE(call->wait_count(3));
  // The service's frame reaches the interface as the same text, not parsed and rebuilt into
  // another shape.
  EXPECT_EQ(call->events()[2], MeetingMock::sentence_frame(1, "会议开始。", true));
  // The task has to live as long as the meeting does; it is stopped after the session has been
  // told to end.
  EXPECT_TRUE(api.stopped_tasks().empty());

  ASSERT_TRUE(Core::get().call("api::stream::stop_streaming", json::array({"others"})).ok);
  ASSERT_TRUE(call->wait_end(30s));
  EXPECT_EQ(call->end_calls(), 1);
  // The last event is the service's answer to the stop frame, so the session waits for it before
  // ending and a successful StopTask adds no line.
  EXPECT_EQ(call->events().back(), MeetingMock::completed_frame());
  EXPECT_EQ(api.stopped_tasks(), std::vector<std::string>{id});
  EXPECT_TRUE(meeting.stop_frame_seen(0));
  EXPECT_EQ(api.problems(), std::vector<std::string>{});
  EXPECT_EQ(meeting.problems(), std::vector<std::string>{});
  for (const json& e : call->events()) {
    EXPECT_EQ(e.get<std::string>().find(kSecret), std::string::npos);
    EXPECT_EQ(e.get<std::string>().find(kToken), std::string::npos);
  }
}

TEST(TingwuAbi, AFailedCreationIsOneLineThenTheEnd) {
  TempHome home;
  // The mock is destroyed at the end of the block, which leaves an address where nothing listens
  // any more.
  std::string closed;
  {
    OpenApiMock gone({"a", "b", std::nullopt});
    closed = gone.endpoint();
  }
  ScopedEndpoint env(closed);
  auto call = Core::get().stream(kStart, json::array({config(), "selfSpeaker"}));
  // The start is still answered with success, because the task is created after the reply; the
  // failure can therefore show up only among the events.
  ASSERT_TRUE(call->wait_reply().ok);
  ASSERT_TRUE(call->wait_end(30s));
  EXPECT_EQ(call->events(), std::vector<json>{"[tingwu:SelfSpeaker] create task failed: tingwu CreateTask request"});
}

TEST(TingwuAbi, MalformedStartsFailNamingTheArgument) {
  json no_secret = config();
  no_secret.erase("accessKeySecret");
  json bad_level = config();
  // The level is unsigned in the session's config, so -1 is refused while the arguments are
  // decoded.
  bad_level["outputLevel"] = -1;
  const std::pair<json, std::string> cases[] = {
      {json::array({no_secret, "others"}), "`accessKeySecret` is missing"},
      {json::array({bad_level, "others"}), "`config`"},
      {json::array({config(), "both"}), "`channel`"},
      {json::array({config()}), "takes 2 arguments"},
  };
  // Unlike a failed creation, a malformed argument fails the reply itself.
  for (const auto& [args, mentions] : cases) {
    auto call = Core::get().stream(kStart, args);
    const Reply r = call->wait_reply();
    ASSERT_TRUE(r.arrived);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find(mentions), std::string::npos) << r.text;
    // Three of these calls do carry the secret, so an error that quoted the config back would be
    // caught here.
    EXPECT_EQ(r.text.find(kSecret), std::string::npos) << r.text;
    // The stream must end even though no session was started, or the caller would wait on it for
    // good.
    EXPECT_TRUE(call->wait_end());
  }
}

}  // namespace
}  // namespace orvelle::test
