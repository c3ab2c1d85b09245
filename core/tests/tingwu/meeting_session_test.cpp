// The meeting stream session against the OpenAPI mock and the meeting WebSocket mock.
#include "tingwu/meeting_session.h"

#include <gtest/gtest.h>

#include "stream/audio_feed.h"
#include "support/stream_fixture.h"
#include "stream/channel_registry.h"
#include "tingwu/mock/meeting_mock.h"
#include "tingwu/mock/openapi_mock.h"

namespace orvelle::tingwu {
namespace {

using namespace std::chrono_literals;
using stream::testing::decode_seq;
using stream::testing::iota_seq;
using stream::testing::Lines;
using stream::testing::seq_chunk;
using test::CannedReply;
using test::WsTestServer;
using test::tingwu::Call;
using test::tingwu::MeetingMock;
using test::tingwu::MockKeys;
using test::tingwu::OpenApiMock;
using test::tingwu::ScopedEndpoint;

const std::string kSecret = "SECRET-abc-123";
const std::string kToken = "STS-TOKEN-xyz";

// Takes the keys from the same value the mock is built with, so both sides agree on the identity.
// The output level is 2 whatever the rig was given; a test with another level sets it on the
// result.
TingwuStartConfig config_with(const MockKeys& keys) {
  TingwuStartConfig c;
  c.access_key_id = keys.access_key_id;
  c.access_key_secret = keys.access_key_secret;
  c.security_token = keys.security_token;
  c.app_key = "app";
  c.region = "cn-beijing";
  c.source_language = "cn";
  c.output_level = 2;
  return c;
}

// Shortens the stream's timings but leaves the limits on the OpenAPI calls alone; a test that
// needs a short one sets `calls.total_timeout` itself.
SessionOptions fast_options() {
  SessionOptions o;
  o.start.timings = stream::testing::fast_timings();
  return o;
}

// Starts a session; its stream ends when the session lets go of it.
void start_on(const TingwuStartConfig& cfg, SpeakerTag channel, Lines& lines,
              const SessionOptions& opts = fast_options()) {
  EXPECT_TRUE(start(cfg, channel, lines.sink(), opts));
  lines.release();
}

std::string created_line(SpeakerTag c, const std::string& id) {
  return "[tingwu:" + std::string(tag_display(c)) + "] task created: " + id;
}

// The two mocks wired together: the OpenAPI answers with the meeting mock's address.
struct Rig {
  // The members are built in the order of their declaration, and each step needs the one before:
  // `api` takes the keys, `env` the endpoint of `api`. The mock expects whatever start_frame()
  // yields for the level, so it can't notice a wrong frame text; the MeetingFrames test pins that
  // text separately.
  explicit Rig(MockKeys keys = {"AKID-1", kSecret, std::nullopt}, uint32_t output_level = 2)
      : keys(keys), api(keys), env(api.endpoint()), meeting(start_frame(output_level)) {
    api.set_meeting_join_url(meeting.url());
  }
  TingwuStartConfig config() const { return config_with(keys); }
  // Waits until connection `conn` has sent its start frame.
  bool streaming(size_t conn) {
    // One recorded text is enough, since the mock reports a first message that is anything but the
    // start frame. Gives false after 15 seconds.
    return meeting.server().wait_for([&] { return meeting.texts(conn).size() >= 1; }, 15s);
  }
  std::vector<std::string> problems() const {
    auto p = api.problems();
    for (auto& m : meeting.problems()) p.push_back(m);
    return p;
  }

  // Keep this order. `env` is declared after `api`, so it is initialised after it and destroyed
  // before it.
  MockKeys keys;
  OpenApiMock api;
  ScopedEndpoint env;
  MeetingMock meeting;
};

TEST(MeetingFrames, StartFrameFollowsTheOutputLevelAndTheStopFrameIsFixed) {
  const std::string on =
      R"({"header":{"name":"StartTranscription","namespace":"SpeechTranscriber"},"payload":{"enable_intermediate_result":true,"enable_inverse_text_normalization":true,"enable_punctuation_prediction":true,"format":"pcm","sample_rate":16000}})";
  std::string off = on;
  // The first "true" in the text belongs to `enable_intermediate_result`, so this flips that one
  // flag and leaves the other two set.
  off.replace(off.find("true"), 4, "false");
  // The switch lies between 1 and 2. The largest unsigned value would be -1 in a signed comparison
  // and come out as off, so it guards against such a conversion.
  const std::pair<uint32_t, std::string> cases[] = {{0, off}, {1, off}, {2, on}, {3, on}, {0xFFFFFFFFu, on}};
  for (const auto& [level, want] : cases) EXPECT_EQ(start_frame(level), want) << level;
  EXPECT_EQ(kStopFrame, R"({"header":{"name":"StopTranscription","namespace":"SpeechTranscriber"},"payload":{}})");
  EXPECT_EQ(kStopFrame.size(), 84u);
}

TEST(MeetingSession, StreamsTheChannelToTheMeetingAndStopsTheTask) {
  struct Case {
    SpeakerTag channel;
    std::optional<std::string> phrase_id;
    std::optional<std::string> token;
    uint32_t output_level;
    // The suffix is for the log alone; created_line() has none. An empty phrase id is logged like
    // a missing one.
    std::string stderr_created;  // after the task id
  };
  const Case cases[] = {
      {SpeakerTag::SelfSpeaker, std::nullopt, std::nullopt, 1, " (no PhraseId)"},
      {SpeakerTag::SelfSpeaker, "", std::nullopt, 2, " (no PhraseId)"},
      {SpeakerTag::Others, "ph-7", kToken, 2, " (PhraseId=ph-7)"},
  };
  for (const auto& c : cases) {
    // The rig and the config must be given the same level: the rig's decides which start frame the
    // mock accepts, the config's which one is sent.
    Rig rig({"AKID-1", kSecret, c.token}, c.output_level);
    TingwuStartConfig cfg = rig.config();
    cfg.phrase_id = c.phrase_id;
    cfg.output_level = c.output_level;
    Lines lines;
    testing::internal::CaptureStderr();
    start_on(cfg, c.channel, lines);
    // Audio fed while the task is being created waits in the channel's queue.
    for (uint32_t i = 0; i < 5; ++i) stream::feed_audio(c.channel, seq_chunk(i));
    // This wait splits the audio: chunks 0 to 4 are fed before it and must survive in the queue,
    // chunks 5 to 9 go out on a running stream.
    ASSERT_TRUE(lines.wait_line(MeetingMock::started_frame(0)));
    for (uint32_t i = 5; i < 10; ++i) stream::feed_audio(c.channel, seq_chunk(i));
    ASSERT_TRUE(rig.meeting.server().wait_for([&] { return decode_seq(rig.meeting.audio(0)).size() >= 10; }));
    // Comparing the full sequence 0 to 9 finds a lost, repeated or swapped chunk, which the count
    // of ten above would not. Keep-alive messages don't disturb it, as audio() leaves them out.
    EXPECT_EQ(decode_seq(rig.meeting.audio(0)), iota_seq(0, 9));

    const std::string partial = MeetingMock::sentence_frame(1, "北京的", false);
    const std::string final = MeetingMock::sentence_frame(1, "北京的天气。", true);
    // Both frames carry index 1: the first is an interim result, the second the finished sentence.
    // Each must be passed on, so the interim line is not replaced by the final one.
    rig.meeting.send_sentence(0, 1, "北京的", false);
    rig.meeting.send_sentence(0, 1, "北京的天气。", true);
    ASSERT_TRUE(lines.wait_line(final));
    EXPECT_FALSE(lines.ended());
    EXPECT_TRUE(rig.api.stopped_tasks().empty());

    stream::stop(c.channel);
    ASSERT_TRUE(lines.wait_end(20s));
    // Read after the stream has ended, so the capture spans the session from creation to stop.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rig.api.created_tasks().size(), 1u);
    const std::string id = rig.api.created_tasks()[0];
    const auto all = lines.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), created_line(c.channel, id));
    // The list is compared whole, so a stray line, such as a resume notice or an error from the
    // stop, fails here.
    EXPECT_EQ(all, (std::vector<std::string>{created_line(c.channel, id), MeetingMock::started_frame(0), partial, final,
                                             MeetingMock::completed_frame()}));
    EXPECT_EQ(rig.api.stopped_tasks(), std::vector<std::string>{id});
    EXPECT_TRUE(rig.meeting.stop_frame_seen(0));
    EXPECT_EQ(rig.meeting.server().connection_count(), 1u);
    EXPECT_EQ(rig.problems(), std::vector<std::string>{});
    EXPECT_NE(
        err.find("[tingwu:" + std::string(tag_display(c.channel)) + "] task created " + id + c.stderr_created + "\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(err.find(kSecret), std::string::npos);
    EXPECT_EQ(err.find(kToken), std::string::npos);
    // Generation 0 is what a channel without a session reports, so the ended session has cleared
    // its entry. The next case starts on the same channels and relies on that.
    EXPECT_EQ(stream::current_generation(c.channel), 0u);
  }
}

TEST(MeetingSession, AFailedCreationIsOneLineAndOnlyAMadeTaskIsStopped) {
  struct Case {
    std::string name;
    std::optional<CannedReply> create;  // none: nothing listens at the endpoint
    std::optional<CannedReply> stop;
    std::vector<std::string> lines;
    std::vector<std::string> stopped;
  };
  using M = OpenApiMock;
  const std::string failed = "[tingwu:SelfSpeaker] create task failed: ";
  // With the 3 s delay the answer comes after the 1 s limit set below, so the client gives up
  // first. The line is the same as for an unreachable endpoint, and no stop follows because the
  // client never learned the id.
  CannedReply slow = M::task_created("t-late", "ws://127.0.0.1:1/");
  slow.delay = 3s;
  const Case cases[] = {
      {"endpoint unreachable", std::nullopt, std::nullopt, {failed + "tingwu CreateTask request"}, {}},
      {"no answer within the time limit", slow, std::nullopt, {failed + "tingwu CreateTask request"}, {}},
      {"service error",
       M::service_error(400, "Tsc.AppKeyInvalid", "app key invalid"),
       std::nullopt,
       {failed + "tingwu CreateTask failed: Code=Tsc.AppKeyInvalid Message=app key invalid"},
       {}},
      {"task made without a meeting address",
       M::task_without_meeting_url("t-9"),
       M::task_stopped("t-9"),
       {failed + "tingwu CreateTask returned empty MeetingJoinUrl: " + M::task_without_meeting_url("t-9").body},
       {"t-9"}},
      {"that task's stop fails too",
       M::task_without_meeting_url("t-9"),
       M::service_error(400, "TaskNotFound", "no such task"),
       {failed + "tingwu CreateTask returned empty MeetingJoinUrl: " + M::task_without_meeting_url("t-9").body,
        "[tingwu] stop task error: tingwu StopTask failed: Code=TaskNotFound Message=no such task"},
       {"t-9"}},
  };
  std::string closed;
  {
    OpenApiMock gone({"a", "b", std::nullopt});
    closed = gone.endpoint();
  }
  for (const auto& c : cases) {
    Rig rig;
    // Set only for the unreachable case, where it replaces the address set by the rig. Declared
    // after the rig, so it is undone first.
    std::optional<ScopedEndpoint> away;
    if (!c.create) away.emplace(closed);
    if (c.create) rig.api.push_answer(Call::CreateTask, *c.create);
    if (c.stop) rig.api.push_answer(Call::StopTask, *c.stop);
    SessionOptions opts = fast_options();
    opts.calls.total_timeout = 1s;
    Lines lines;
    testing::internal::CaptureStderr();
    start_on(rig.config(), SpeakerTag::SelfSpeaker, lines, opts);
    ASSERT_TRUE(lines.wait_end(20s)) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines.all(), c.lines) << c.name;
    // The creation failure goes both to the stream and to stderr.
    EXPECT_NE(err.find(c.lines.front() + "\n"), std::string::npos) << c.name << ": " << err;
    // A failed stop, in contrast, is reported on the stream alone.
    EXPECT_EQ(err.find("stop task error"), std::string::npos) << c.name;
    EXPECT_EQ(rig.api.stopped_tasks(), c.stopped) << c.name;
    // The mock lists a task as stopped once it has been asked to, even if a queued answer refuses
    // the request: the last case expects "t-9" here although its stop fails. Comparing the sizes
    // as well shows the stop isn't retried.
    EXPECT_EQ(rig.api.calls(Call::StopTask).size(), c.stopped.size()) << c.name;
    // Without a usable address the session must not try to connect at all.
    EXPECT_EQ(rig.meeting.server().connection_count(), 0u) << c.name;
    EXPECT_EQ(rig.problems(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(stream::current_generation(SpeakerTag::SelfSpeaker), 0u) << c.name;
  }
}

TEST(MeetingSession, TaskFailedEndsStreamingAndTheTaskIsStillStopped) {
  Rig rig;
  Lines lines;
  start_on(rig.config(), SpeakerTag::Others, lines);
  ASSERT_TRUE(lines.wait_line(MeetingMock::started_frame(0)));
  rig.meeting.send_sentence(0, 1, "一句", true);
  // The service gives up in mid-stream, with no stop from the user.
  rig.meeting.send_task_failed(0, 40000004, "Gateway:IDLE_TIMEOUT:Websocket session is idle for too long time");
  ASSERT_TRUE(lines.wait_end(20s));
  const std::string id = rig.api.created_tasks().at(0);
  // The failure frame is not passed on as it came. Its status text is put behind "[stream] task
  // failed: ", while the frames before it arrive unchanged.
  EXPECT_EQ(lines.all(),
            (std::vector<std::string>{
                created_line(SpeakerTag::Others, id), MeetingMock::started_frame(0),
                MeetingMock::sentence_frame(1, "一句", true),
                "[stream] task failed: Gateway:IDLE_TIMEOUT:Websocket session is idle for too long time"}));
  EXPECT_EQ(rig.api.stopped_tasks(), std::vector<std::string>{id});
  // A failed task is final: the session doesn't reconnect, unlike after the
  // "TranscriptionCompleted" in the reconnect test.
  EXPECT_EQ(rig.meeting.server().connection_count(), 1u);
  EXPECT_EQ(rig.problems(), std::vector<std::string>{});
}

TEST(MeetingSession, AFailedStopCallIsTheLastLine) {
  Rig rig;
  rig.api.push_answer(Call::StopTask, OpenApiMock::service_error(400, "TaskNotFound", "no such task"));
  Lines lines;
  testing::internal::CaptureStderr();
  start_on(rig.config(), SpeakerTag::SelfSpeaker, lines);
  // Waits for the start frame so that the stop meets a connected session, not one still creating
  // its task.
  ASSERT_TRUE(rig.streaming(0));
  stream::stop(SpeakerTag::SelfSpeaker);
  ASSERT_TRUE(lines.wait_end(20s));
  const std::string err = testing::internal::GetCapturedStderr();
  const auto all = lines.all();
  ASSERT_FALSE(all.empty());
  // Only the last line is pinned. The stop error has to come after whatever the closing stream
  // still delivers, since the task is stopped once streaming is over.
  EXPECT_EQ(all.back(), "[tingwu] stop task error: tingwu StopTask failed: Code=TaskNotFound Message=no such task");
  EXPECT_EQ(err.find("stop task error"), std::string::npos) << err;
  EXPECT_EQ(rig.api.calls(Call::StopTask).size(), 1u);
}

TEST(MeetingSession, ReconnectsToTheSameMeetingWithTheSameStartFrame) {
  Rig rig;
  Lines lines;
  start_on(rig.config(), SpeakerTag::Others, lines);
  ASSERT_TRUE(rig.streaming(0));
  // The same frame that answers a stop means something else here: no stop was asked for, so the
  // session takes it as the end of one connection and resumes.
  rig.meeting.send_completed(0);  // the service ends this connection
  ASSERT_TRUE(lines.wait_line(stream::testing::kResuming));
  ASSERT_TRUE(rig.streaming(1));
  rig.meeting.server().reset(1);  // and this one drops
  ASSERT_TRUE(rig.streaming(2));
  stream::stop(SpeakerTag::Others);
  ASSERT_TRUE(lines.wait_end(20s));
  // Three connections share one task. A new task on reconnect would show up here as a second
  // creation.
  EXPECT_EQ(rig.api.calls(Call::CreateTask).size(), 1u);
  EXPECT_EQ(rig.api.stopped_tasks(), rig.api.created_tasks());
  // The stop frame belongs on the connection that is open when the stop comes, the third one.
  EXPECT_TRUE(rig.meeting.stop_frame_seen(2));
  EXPECT_EQ(rig.problems(), std::vector<std::string>{});  // each connection began with the start frame
}

TEST(MeetingSession, AStopDuringCreationEndsTheSessionAndStopsTheMadeTask) {
  struct Case {
    std::string name;
    WsTestServer::Mode meeting;
  };
  // In all three cases the stop arrives before the address does. They differ in what the session
  // then meets when it connects.
  const Case cases[] = {
      {"meeting reachable", WsTestServer::Mode::Accept},
      {"meeting refuses", WsTestServer::Mode::Refuse},
      {"meeting never answers", WsTestServer::Mode::Hang},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.meeting.server().set_mode(c.meeting);
    CannedReply slow = OpenApiMock::task_created("t-slow", rig.meeting.url());
    slow.delay = 700ms;
    rig.api.push_answer(Call::CreateTask, slow);
    rig.api.push_answer(Call::StopTask, OpenApiMock::task_stopped("t-slow"));
    Lines lines;
    start_on(rig.config(), SpeakerTag::SelfSpeaker, lines);
    // Waits until the request has reached the mock; a stop sent earlier might come before the
    // creation has begun. The answer is held back for 700 ms, which leaves room for the stop
    // below.
    ASSERT_TRUE(rig.meeting.server().wait_for([&] { return rig.api.calls(Call::CreateTask).size() == 1; })) << c.name;
    stream::stop(SpeakerTag::SelfSpeaker);  // while the answer is on its way
    ASSERT_TRUE(lines.wait_end(20s)) << c.name;
    const auto all = lines.all();
    ASSERT_FALSE(all.empty()) << c.name;
    // The task exists at the service by the time the stop is noticed, so it is still announced,
    // and it must still be stopped.
    EXPECT_EQ(all.front(), created_line(SpeakerTag::SelfSpeaker, "t-slow")) << c.name;
    EXPECT_EQ(rig.api.stopped_tasks(), std::vector<std::string>{"t-slow"}) << c.name;
    // Refused and unanswered connections count too, so 1 means the session tried once and, being
    // stopped, did not retry.
    EXPECT_EQ(rig.meeting.server().connection_count(), 1u) << c.name << ": no second attempt";
    if (c.meeting == WsTestServer::Mode::Accept) {
      // The connection is still opened and closed in due form, with the start frame followed by
      // the stop frame.
      EXPECT_EQ(rig.meeting.texts(0), (std::vector<std::string>{start_frame(2), std::string(kStopFrame)}));
    }
    EXPECT_EQ(rig.problems(), std::vector<std::string>{}) << c.name;
  }
}

TEST(MeetingSession, ASecondStartTakesTheChannelAndTheFirstStopsItsOwnTask) {
  Rig rig;
  Lines first, second;
  start_on(rig.config(), SpeakerTag::Others, first);
  ASSERT_TRUE(rig.streaming(0));
  const uint64_t first_gen = stream::current_generation(SpeakerTag::Others);
  start_on(rig.config(), SpeakerTag::Others, second);
  // Read right after start() returns, before the second session has created its task: the channel
  // changes hands within start() itself.
  const uint64_t second_gen = stream::current_generation(SpeakerTag::Others);
  EXPECT_GT(second_gen, first_gen);
  ASSERT_TRUE(first.wait_end(20s));
  // Also makes sure that the second task exists before the lists are compared below.
  ASSERT_TRUE(rig.streaming(1));  // the second session got its task and connected
  ASSERT_EQ(rig.api.created_tasks().size(), 2u);
  ASSERT_FALSE(first.all().empty());
  ASSERT_FALSE(second.all().empty());
  // The first session must stop the task it made itself, not whichever belongs to the channel now.
  // The second task is still in use and so must be missing here.
  EXPECT_EQ(rig.api.stopped_tasks(), std::vector<std::string>{rig.api.created_tasks()[0]});
  EXPECT_EQ(first.all().front(), created_line(SpeakerTag::Others, rig.api.created_tasks()[0]));
  EXPECT_EQ(second.all().front(), created_line(SpeakerTag::Others, rig.api.created_tasks()[1]));

  // The first session's end left the second one's registry entries in place.
  EXPECT_EQ(stream::current_generation(SpeakerTag::Others), second_gen);
  EXPECT_FALSE(second.ended());
  // The stop goes by channel, so it reaches the second session, the channel's present holder.
  stream::stop(SpeakerTag::Others);
  ASSERT_TRUE(second.wait_end(20s));
  // Both lists hold the first task, then the second.
  EXPECT_EQ(rig.api.stopped_tasks(), rig.api.created_tasks());
  EXPECT_EQ(stream::current_generation(SpeakerTag::Others), 0u);
}

TEST(MeetingSession, SecretsStayOutOfLinesAndLogs) {
  // Imitates a service that repeats the credentials in its own error text, so that masking is
  // tested on content the client did not write.
  const std::string echo = "signed with " + kSecret + " and " + kToken;
  using M = OpenApiMock;
  struct Case {
    std::string name;
    CannedReply create;
    CannedReply stop;
  };
  // The secrets arrive as an error code, as a message, in a body that isn't JSON, and in a
  // successful answer without an address, whose body is quoted in the error line. In the first two
  // cases no task is made, so the queued stop answer goes unused.
  const Case cases[] = {
      {"creation refused", M::service_error(400, "Echo " + kToken, echo), M::task_stopped("t")},
      {"creation answer not JSON", M::text_answer(500, "<p>" + echo + "</p>"), M::task_stopped("t")},
      {"no meeting address, stop refused",
       M::json_answer(200, {{"Code", "0"}, {"Data", {{"TaskId", "t"}}}, {"Message", echo}}),
       M::service_error(400, kSecret, echo)},
  };
  for (const auto& c : cases) {
    Rig rig({"AKID-1", kSecret, kToken});
    rig.api.push_answer(Call::CreateTask, c.create);
    rig.api.push_answer(Call::StopTask, c.stop);
    Lines lines;
    testing::internal::CaptureStderr();
    start_on(rig.config(), SpeakerTag::Others, lines);
    ASSERT_TRUE(lines.wait_end(20s)) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> texts = lines.all();
    // With no lines the loop below would look at stderr alone and could pass without having tested
    // the stream.
    ASSERT_FALSE(texts.empty()) << c.name;
    texts.push_back(err);
    for (const std::string& text : texts) {
      EXPECT_EQ(text.find(kSecret), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(text.find(kToken), std::string::npos) << c.name << ": " << text;
    }
  }
}

}  // namespace
}  // namespace orvelle::tingwu
