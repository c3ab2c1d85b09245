// Realtime task creation and stop against the OpenAPI mock.
#include "tingwu/meeting_task.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "tingwu/mock/openapi_mock.h"

namespace orvelle::tingwu {
namespace {

using namespace std::chrono_literals;
using test::CannedReply;
using test::tingwu::Call;
using test::tingwu::OpenApiMock;
using test::tingwu::ScopedEndpoint;

// The smallest useful configuration: no hints, phrase id, token or translation targets are set
// here. The expected bodies and log lines repeat these values, so changing one means changing them
// too.
TingwuStartConfig base_config() {
  TingwuStartConfig c;
  c.access_key_id = "AKID-1";
  c.access_key_secret = "SECRET-abc-123";
  c.app_key = "app";
  c.region = "cn-beijing";
  c.source_language = "cn";
  c.output_level = 2;
  return c;
}

TEST(CreateBody, KeysAndPresenceRules) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas cannot capture. Each row states only how it differs
    // from base_config().
    void (*edit)(TingwuStartConfig&);
    SpeakerTag channel;
    std::string input_extra;  // members of "Input" besides the fixed ones
    std::string parameters;   // the whole "Parameters" object
  };
  // Keys come in alphabetical order, so the optional "LanguageHints" stands between "Format" and
  // "SampleRate". The input therefore has to be put together from two pieces.
  const std::string in_tail = "\"SampleRate\":16000,\"SourceLanguage\":";
  // Optional parts are left out, not sent empty. Hints need the source language "multilingual", a
  // phrase id must not be empty, and diarization counts only on the Others channel, where a
  // speaker count of 0 is still sent.
  const Case cases[] = {
      {"plain self", [](TingwuStartConfig&) {}, SpeakerTag::SelfSpeaker, "", R"({"Transcription":{"OutputLevel":2}})"},
      {"multilingual, no hints", [](TingwuStartConfig& c) { c.source_language = "multilingual"; },
       SpeakerTag::SelfSpeaker, "", R"({"Transcription":{"OutputLevel":2}})"},
      {"Multilingual with a capital M",
       [](TingwuStartConfig& c) {
         // The comparison is case-sensitive: the hints are dropped, while the language itself is
         // sent as written.
         c.source_language = "Multilingual";
         c.language_hints = {"en"};
       },
       SpeakerTag::SelfSpeaker, "", R"({"Transcription":{"OutputLevel":2}})"},
      {"multilingual with hints in order",
       [](TingwuStartConfig& c) {
         c.source_language = "multilingual";
         // Deliberately not in alphabetical order, to show that the hints are sent as given.
         c.language_hints = {"ja", "en", "cn"};
       },
       SpeakerTag::SelfSpeaker, R"("LanguageHints":["ja","en","cn"],)", R"({"Transcription":{"OutputLevel":2}})"},
      {"hints without multilingual", [](TingwuStartConfig& c) { c.language_hints = {"en"}; }, SpeakerTag::Others, "",
       R"({"Transcription":{"OutputLevel":2}})"},
      {"empty phrase id", [](TingwuStartConfig& c) { c.phrase_id = ""; }, SpeakerTag::SelfSpeaker, "",
       R"({"Transcription":{"OutputLevel":2}})"},
      {"phrase id", [](TingwuStartConfig& c) { c.phrase_id = "ph-1"; }, SpeakerTag::SelfSpeaker, "",
       R"({"Transcription":{"OutputLevel":2,"PhraseId":"ph-1"}})"},
      {"diarization on the self channel",
       [](TingwuStartConfig& c) {
         // On this channel both settings are ignored without an error.
         c.diarization_enabled = true;
         c.speaker_count = 3;
       },
       SpeakerTag::SelfSpeaker, "", R"({"Transcription":{"OutputLevel":2}})"},
      {"diarization on others, 0 speakers", [](TingwuStartConfig& c) { c.diarization_enabled = true; },
       SpeakerTag::Others, "",
       R"({"Transcription":{"Diarization":{"SpeakerCount":0},"DiarizationEnabled":true,"OutputLevel":2}})"},
      {"others without diarization", [](TingwuStartConfig& c) { c.speaker_count = 4; }, SpeakerTag::Others, "",
       R"({"Transcription":{"OutputLevel":2}})"},
      {"no translation targets", [](TingwuStartConfig& c) { c.output_level = 3; }, SpeakerTag::SelfSpeaker, "",
       R"({"Transcription":{"OutputLevel":3}})"},
      {"translation",
       [](TingwuStartConfig& c) {
         // The one output level is written into both "Transcription" and "Translation". Targets
         // also add "TranslationEnabled", which stands beside the "Translation" object and not
         // inside it.
         c.output_level = 1;
         c.translation_targets = {"en", "ja"};
         c.phrase_id = "v";
       },
       SpeakerTag::SelfSpeaker, "",
       R"({"Transcription":{"OutputLevel":1,"PhraseId":"v"},"Translation":{"OutputLevel":1,"TargetLanguages":["en","ja"]},"TranslationEnabled":true})"},
  };
  for (const auto& c : cases) {
    TingwuStartConfig cfg = base_config();
    c.edit(cfg);
    const std::string want = R"({"AppKey":"app","Input":{"Format":"pcm",)" + c.input_extra + in_tail + "\"" +
                             cfg.source_language + R"(","TaskKey":"orvelle-1735689600000"},"Parameters":)" +
                             c.parameters + "}";
    // The time is passed in so that the task key is fixed: 1735689600000 gives
    // "orvelle-1735689600000".
    EXPECT_EQ(build_create_body(cfg, c.channel, 1735689600000), want) << c.name;
  }
}

TEST(CreateBody, EscapesTextAndStampsTheTaskKey) {
  TingwuStartConfig cfg = base_config();
  // The quote, the backslash and the line break have to be escaped, while the UTF-8 bytes go
  // through as they are.
  cfg.app_key = "k\"\\\n\xE4\xBD\xA0";
  EXPECT_EQ(
      build_create_body(cfg, SpeakerTag::SelfSpeaker, 7),
      "{\"AppKey\":\"k\\\"\\\\\\n\xE4\xBD\xA0\",\"Input\":{\"Format\":\"pcm\",\"SampleRate\":16000,"
      "\"SourceLanguage\":\"cn\",\"TaskKey\":\"orvelle-7\"},\"Parameters\":{\"Transcription\":{\"OutputLevel\":2}}}");
  // The stamp counts milliseconds, so two bodies made one millisecond apart have different keys.
  EXPECT_NE(build_create_body(cfg, SpeakerTag::SelfSpeaker, 1000),
            build_create_body(cfg, SpeakerTag::SelfSpeaker, 1001));

  // Without the third argument the stamp comes from the clock. Its exact value cannot be known, so
  // it is checked against readings taken before and after.
  const int64_t before = now_epoch_ms();
  const auto body = nlohmann::json::parse(build_create_body(cfg, SpeakerTag::SelfSpeaker));
  const int64_t after = now_epoch_ms();
  // "orvelle-" is 8 characters long; the rest is the number.
  const int64_t stamp = std::stoll(body["Input"]["TaskKey"].get<std::string>().substr(8));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(CreateTask, CreatesASignedTaskAndStopsIt) {
  // An absent, an empty and a real token. The mock and the configuration get the same one, so both
  // the unsigned and the signed form of the token header are covered.
  for (const std::optional<std::string>& token :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("STS-TOKEN-xyz")}) {
    OpenApiMock mock({"AKID-1", "SECRET-abc-123", token});
    mock.set_meeting_join_url("ws://127.0.0.1:1/meeting?mc=abc");
    ScopedEndpoint env(mock.endpoint());
    TingwuStartConfig cfg = base_config();
    cfg.security_token = token;
    cfg.diarization_enabled = true;
    cfg.speaker_count = 2;

    // The capture ends before the first ASSERT, so a failure cannot leave it open for the next
    // test.
    testing::internal::CaptureStderr();
    const CreateOutcome out = create_task(cfg, SpeakerTag::Others);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.created) << out.created.error().report();
    ASSERT_EQ(mock.created_tasks().size(), 1u);
    EXPECT_EQ(out.created->task_id, mock.created_tasks()[0]);
    EXPECT_EQ(out.created->meeting_join_url, "ws://127.0.0.1:1/meeting?mc=abc");
    // The id to stop is filled in on success too, so a caller can clean up from this one field
    // whatever the outcome.
    EXPECT_EQ(out.task_to_stop, out.created->task_id);
    const auto sent = mock.calls(Call::CreateTask).at(0).body;
    // The log line names the channel and shows only the "Input" and "Transcription" parts. The app
    // key, which stands outside both, is not in it.
    EXPECT_EQ(err, "[tingwu:Others] input=" + sent["Input"].dump() +
                       " transcription={\"Diarization\":{\"SpeakerCount\":2},\"DiarizationEnabled\":true,"
                       "\"OutputLevel\":2}\n");

    ASSERT_TRUE(stop_task(cfg, out.created->task_id));
    EXPECT_EQ(mock.stopped_tasks(), std::vector<std::string>{out.created->task_id});
    EXPECT_EQ(mock.calls(Call::StopTask).at(0).request.body,
              "{\"Input\":{\"TaskId\":\"" + out.created->task_id + "\"}}");
    EXPECT_TRUE(mock.problems().empty()) << mock.problems().front();
  }
}

// A Code that is the text "0" together with a meeting address makes a success, even with HTTP
// status 500; a status of 200 does not help without them.
TEST(CreateTask, JudgesTheAnswerByItsBodyNotItsStatus) {
  struct Case {
    std::string name;
    CannedReply reply;
    std::string error;  // empty: success
    std::optional<std::string> task_to_stop;
    std::string task_id = "";
  };
  using M = OpenApiMock;
  // Made before the table because the expected error quotes its whole body.
  const CannedReply no_url = M::task_without_meeting_url("t-9");
  // The number 0 is not accepted as Code here, and a Code or Message that is absent or not text is
  // shown as empty. Task t-9 was created although its address is lacking, so its id is still
  // handed back for stopping. A success without a task id gives an empty id, not std::nullopt.
  const Case cases[] = {
      {"status 500 with Code \"0\"",
       M::json_answer(500, {{"Code", "0"}, {"Data", {{"MeetingJoinUrl", "wss://m"}, {"TaskId", "t-1"}}}}), "", "t-1",
       "t-1"},
      {"no task id", M::json_answer(200, {{"Code", "0"}, {"Data", {{"MeetingJoinUrl", "wss://m"}}}}), "", "", ""},
      {"Code the number 0", M::json_answer(200, {{"Code", 0}, {"Message", "looks fine"}}),
       "tingwu CreateTask failed: Code= Message=looks fine", std::nullopt},
      {"service error", M::service_error(400, "Tsc.AppKeyInvalid", "app key invalid"),
       "tingwu CreateTask failed: Code=Tsc.AppKeyInvalid Message=app key invalid", std::nullopt},
      {"no Code", M::json_answer(200, {{"Data", {{"MeetingJoinUrl", "wss://m"}}}}),
       "tingwu CreateTask failed: Code= Message=", std::nullopt},
      {"JSON of another type", M::json_answer(200, {1, 2}), "tingwu CreateTask failed: Code= Message=", std::nullopt},
      {"task but no meeting address", no_url, "tingwu CreateTask returned empty MeetingJoinUrl: " + no_url.body, "t-9"},
      {"empty meeting address, no task",
       M::text_answer(200, R"({"Code":"0","Data":{"MeetingJoinUrl":""}})", "application/json"),
       R"(tingwu CreateTask returned empty MeetingJoinUrl: {"Code":"0","Data":{"MeetingJoinUrl":""}})", std::nullopt},
      {"not JSON", M::text_answer(502, "<html>bad gateway</html>"),
       "parse CreateTask response: <html>bad gateway</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    OpenApiMock mock({"AKID-1", "SECRET-abc-123", std::nullopt});
    ScopedEndpoint env(mock.endpoint());
    mock.push_answer(Call::CreateTask, c.reply);
    // The capture here only keeps the log out of the test output; the text is thrown away.
    testing::internal::CaptureStderr();
    const CreateOutcome out = create_task(base_config(), SpeakerTag::SelfSpeaker);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(mock.problems().empty()) << c.name;
    // Checked for failures as well, since a task can exist although create_task reports an error.
    EXPECT_EQ(out.task_to_stop, c.task_to_stop) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(out.created) << c.name << ": " << out.created.error().report();
      EXPECT_EQ(out.created->task_id, c.task_id);
      EXPECT_EQ(out.created->meeting_join_url, "wss://m");
    } else {
      ASSERT_FALSE(out.created) << c.name;
      EXPECT_EQ(out.created.error().message(), c.error) << c.name;
    }
  }
}

TEST(CreateTask, TransportFailuresNameTheStep) {
  struct Case {
    std::string name;
    CannedReply reply;
    std::string error;
    std::chrono::milliseconds timeout;  // short only where the timeout is the fault
  };
  CannedReply dropped;
  dropped.drop = true;
  CannedReply slow = OpenApiMock::task_created("t", "wss://m");
  // Far longer than the 500 ms limit of its row, so the timeout is sure to come first.
  slow.delay = 3s;
  CannedReply cut = OpenApiMock::task_created("t", "wss://m");
  cut.truncate_at = 10;
  // The message tells whether the request or the reading of the answer failed. The other rows
  // allow 10 s so that the time limit does not decide their result.
  const Case cases[] = {
      {"connection closed without an answer", dropped, "tingwu CreateTask request", 10s},
      {"no answer within the time limit", slow, "tingwu CreateTask request", 500ms},
      {"answer cut short", cut, "read CreateTask response", 10s},
  };
  for (const auto& c : cases) {
    CallOptions options;
    options.total_timeout = c.timeout;
    OpenApiMock mock({"AKID-1", "SECRET-abc-123", std::nullopt});
    ScopedEndpoint env(mock.endpoint());
    mock.push_answer(Call::CreateTask, c.reply);
    testing::internal::CaptureStderr();
    const CreateOutcome out = create_task(base_config(), SpeakerTag::SelfSpeaker, options);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.created) << c.name;
    EXPECT_EQ(out.created.error().message(), c.error) << c.name;
    // The message names the step and the single cause beneath it holds the detail.
    EXPECT_EQ(out.created.error().causes().size(), 1u) << c.name << ": the transport error beneath";
    // No id was learned from the answer, so there is nothing to stop.
    EXPECT_FALSE(out.task_to_stop);
  }

  // Nothing listens, or the region would move the request elsewhere: no request at all.
  std::string closed;
  {
    // This mock lives only to the end of the block. Its address is kept and used after it is gone,
    // when nothing answers there.
    OpenApiMock gone({"a", "b", std::nullopt});
    closed = gone.endpoint();
  }
  {
    ScopedEndpoint env(closed);
    testing::internal::CaptureStderr();
    const CreateOutcome out = create_task(base_config(), SpeakerTag::SelfSpeaker);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.created);
    EXPECT_EQ(out.created.error().message(), "tingwu CreateTask request");
    // Runs against the same dead address, as the guard is still in scope.
    EXPECT_FALSE(stop_task(base_config(), "t"));
  }
  OpenApiMock mock({"AKID-1", "SECRET-abc-123", std::nullopt});
  ScopedEndpoint env(mock.endpoint());
  TingwuStartConfig cfg = base_config();
  // Put into a URL unchecked, the slashes would end the host name early.
  cfg.region = "x/../evil";
  testing::internal::CaptureStderr();
  const CreateOutcome out = create_task(cfg, SpeakerTag::SelfSpeaker);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.created);
  EXPECT_EQ(out.created.error().report(),
            "tingwu CreateTask request\n\nCaused by:\n    region is not made of the characters A-Z a-z 0-9 - . _ ~");
  // This mock is listening, so an empty list shows that the region was refused before sending and
  // not by a failed connection.
  EXPECT_TRUE(mock.calls().empty());
}

// A stop succeeds only if Code is the text "0", whatever the HTTP status, as for a create.
TEST(StopTask, AnswerRules) {
  struct Case {
    std::string name;
    CannedReply reply;
    std::string error;  // empty: success
  };
  using M = OpenApiMock;
  CannedReply dropped;
  dropped.drop = true;
  CannedReply cut = M::task_stopped("t");
  cut.truncate_at = 5;
  // Text that is not JSON gives the general failure with empty Code and Message, unlike
  // create_task, which reports a parse error and quotes the text. A Message that is a number is
  // shown as empty too.
  const Case cases[] = {
      {"stopped", M::task_stopped("t"), ""},
      {"status 500 with Code \"0\"", M::json_answer(500, {{"Code", "0"}}), ""},
      {"not JSON", M::text_answer(200, "OK"), "tingwu StopTask failed: Code= Message="},
      {"service error", M::service_error(400, "TaskNotFound", "no such task"),
       "tingwu StopTask failed: Code=TaskNotFound Message=no such task"},
      {"Code the number 0", M::json_answer(200, {{"Code", 0}, {"Message", 5}}),
       "tingwu StopTask failed: Code= Message="},
      {"dropped", dropped, "tingwu StopTask request"},
      {"cut short", cut, "read StopTask response"},
  };
  for (const auto& c : cases) {
    OpenApiMock mock({"AKID-1", "SECRET-abc-123", "tok"});
    ScopedEndpoint env(mock.endpoint());
    mock.push_answer(Call::StopTask, c.reply);
    TingwuStartConfig cfg = base_config();
    cfg.security_token = "tok";
    // The empty task id is not refused locally; it is sent as it stands, as the body check below
    // shows.
    const Status st = stop_task(cfg, "");
    EXPECT_TRUE(mock.problems().empty()) << c.name << ": " << mock.problems().front();
    ASSERT_EQ(mock.calls(Call::StopTask).size(), 1u) << c.name;
    EXPECT_EQ(mock.calls(Call::StopTask)[0].request.body, R"({"Input":{"TaskId":""}})");
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().report();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message(), c.error) << c.name;
    }
  }
}

TEST(TaskCalls, SecretsNeverReachErrorsOrLogs) {
  const std::string secret = "SECRET-abc-123", token = "STS-TOKEN-xyz";
  // Stands for a service that repeats the caller's secrets in its answer.
  const std::string echo = "signed with " + secret + " and " + token;
  using M = OpenApiMock;
  // Each reply reaches the error by another way: through the Code and Message, through the text
  // that could not be parsed, and through the whole body quoted when the meeting address is
  // absent.
  for (const CannedReply& reply :
       {M::service_error(400, "Echo " + token, echo), M::text_answer(500, "<p>" + echo + "</p>"),
        M::json_answer(200, {{"Code", "0"}, {"Data", {{"TaskId", "t"}}}, {"Message", echo}})}) {
    OpenApiMock mock({"AKID-1", secret, token});
    ScopedEndpoint env(mock.endpoint());
    mock.push_answer(Call::CreateTask, reply);
    mock.push_answer(Call::StopTask, reply);
    TingwuStartConfig cfg = base_config();
    cfg.security_token = token;
    testing::internal::CaptureStderr();
    const CreateOutcome out = create_task(cfg, SpeakerTag::SelfSpeaker);
    // Both calls run within one capture, so the log text checked below covers the two of them.
    const Status st = stop_task(cfg, "t");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.created);
    std::vector<std::string> texts = {out.created.error().report(), err};
    // The third reply has Code "0", which is a success for a stop, so there is not always an error
    // to look at.
    if (!st) texts.push_back(st.error().report());
    for (const std::string& text : texts) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
    // Shows that the answer was quoted with the secrets replaced. If it had simply been left out,
    // the searches above would pass without proving anything.
    EXPECT_NE(out.created.error().report().find("***"), std::string::npos) << out.created.error().report();
  }
}

}  // namespace
}  // namespace orvelle::tingwu
