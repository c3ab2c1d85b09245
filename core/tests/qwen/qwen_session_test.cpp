// The Qwen session against the loopback Qwen WebSocket mock.
#include "qwen/qwen_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "qwen/frames.h"
#include "qwen/mock/qwen_mock.h"
#include "stream/audio_feed.h"
#include "stream/channel_registry.h"
#include "support/stream_fixture.h"

namespace orvelle::qwen {
namespace {

using namespace std::chrono_literals;
using stream::testing::decode_seq;
using stream::testing::iota_seq;
using stream::testing::Lines;
using stream::testing::seq_chunk;
using test::qwen::QwenMock;

QwenStartConfig config_for(const QwenMock& mock, std::string key) {
  QwenStartConfig c;
  c.url = mock.url();
  c.api_key = std::move(key);
  c.model = "qwen3-asr-flash-realtime";
  return c;
}

// Shortened timings keep the reconnect and drain tests quick; the other options stay at their
// defaults.
stream::StartOptions fast_options() {
  stream::StartOptions o;
  o.timings = stream::testing::fast_timings();
  return o;
}

// Starts a session; its stream ends when the session lets go of it.
void start_on(const QwenStartConfig& cfg, SpeakerTag channel, Lines& lines) {
  EXPECT_TRUE(start(cfg, channel, lines.sink(), fast_options()));
  lines.release();
}

// Waits for connection `conn`'s run-task and the service's answer to it.
bool running(QwenMock& mock, Lines& lines, size_t conn) {
  // The id stays empty until the mock has received a run-task on that connection, and the expected
  // answer cannot be built without it. The wait is long enough to cover a reconnect.
  if (!mock.server().wait_for([&] { return !mock.task_id(conn).empty(); }, 15s)) return false;
  return lines.wait_line(QwenMock::started_event(mock.task_id(conn)));
}

// Follows whole sessions: audio fed before and after the task starts, results, a stop, then the
// end of the stream. The cases cover a start without extras, one with hints and a two-word
// vocabulary, and one with no key and a vocabulary that is an array and so is ignored.
TEST(QwenSession, StreamsWithTheBearerKeyBetweenRunTaskAndFinishTask) {
  struct Case {
    SpeakerTag channel;
    std::string key;
    std::vector<std::string> hints;
    std::string vocabulary;
    std::string vocabulary_line;  // empty: none expected
  };
  const Case cases[] = {
      {SpeakerTag::Others, "sk-test-123", {}, "", ""},
      {SpeakerTag::SelfSpeaker, "sk-test-123", {"zh", "en"}, R"({"通义":5,"Qwen":3})", "[qwen] vocabulary: 2 words\n"},
      {SpeakerTag::SelfSpeaker, "", {}, "[]", ""},
  };
  for (const auto& c : cases) {
    // With an empty key the mock is told to expect none, and the check on the record below then
    // requires the authorization header to be absent, not sent as a bare "Bearer ".
    QwenMock mock(c.key.empty() ? std::nullopt : std::optional<std::string>(c.key));
    QwenStartConfig cfg = config_for(mock, c.key);
    cfg.language_hints = c.hints;
    cfg.vocabulary = c.vocabulary;
    Lines lines;
    // Capturing begins before the start because the lines about the vocabulary and the model are
    // written while the session starts.
    testing::internal::CaptureStderr();
    start_on(cfg, c.channel, lines);
    // These four chunks are fed before the test has seen the task start. They must be held until
    // they can be sent and must reach the service ahead of chunks 4 to 7, with no gap or repeat.
    for (uint32_t i = 0; i < 4; ++i) stream::feed_audio(c.channel, seq_chunk(i));
    ASSERT_TRUE(running(mock, lines, 0));
    for (uint32_t i = 4; i < 8; ++i) stream::feed_audio(c.channel, seq_chunk(i));
    ASSERT_TRUE(mock.server().wait_for([&] { return decode_seq(mock.audio(0)).size() >= 8; }));
    EXPECT_EQ(decode_seq(mock.audio(0)), iota_seq(0, 7));

    const std::string id = mock.task_id(0);
    // The id is read back from the mock, since it differs on each run; rebuilding the frame from
    // it allows an exact comparison.
    EXPECT_EQ(mock.texts(0).at(0), build_frames(cfg, id).run_task);
    const auto rec = mock.server().record(0);
    EXPECT_EQ(rec.authorization, c.key.empty() ? std::nullopt : std::optional<std::string>("Bearer " + c.key));

    mock.send_result(0, "你好", false);
    mock.send_result(0, "你好，世界。", true);
    // Waiting for the final result before the stop makes sure both results were delivered while
    // streaming, not during the drain.
    ASSERT_TRUE(lines.wait_line(QwenMock::result_event(id, "你好，世界。", true)));
    stream::stop(c.channel);
    ASSERT_TRUE(lines.wait_end(20s));
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(lines.all(), (std::vector<std::string>{
                               QwenMock::started_event(id), QwenMock::result_event(id, "你好", false),
                               QwenMock::result_event(id, "你好，世界。", true), QwenMock::finished_event(id)}));
    EXPECT_EQ(mock.texts(0),
              (std::vector<std::string>{build_frames(cfg, id).run_task, build_frames(cfg, id).finish_task}));
    EXPECT_EQ(mock.problems(), std::vector<std::string>{});
    EXPECT_EQ(mock.server().connection_count(), 1u);
    // The search text joins the vocabulary line and this one, so they must be adjacent and in that
    // order. When no vocabulary line is expected the joined text cannot prove its absence, which
    // is why that is checked separately.
    const std::string qwen_line =
        "[qwen:" + std::string(tag_display(c.channel)) + "] model=qwen3-asr-flash-realtime url=" + mock.url() + "\n";
    EXPECT_NE(err.find(c.vocabulary_line + qwen_line), std::string::npos) << err;
    if (c.vocabulary_line.empty()) {
      EXPECT_EQ(err.find("[qwen] vocabulary"), std::string::npos) << err;
    }
    // Generation 0 means the channel has no session any more, so the stop has also cleared the
    // registry entry.
    EXPECT_EQ(stream::current_generation(c.channel), 0u);
  }
}

// Each reconnect gets the next connection number in the mock: 0 is closed, 1 is reset and 2 is
// stopped normally. The stream must stay open across both kinds of drop, and each new connection
// must repeat the first run-task byte for byte, with the same task id.
TEST(QwenSession, DropsKeepTheSessionAndItsTaskId) {
  QwenMock mock("sk-1");
  Lines lines;
  start_on(config_for(mock, "sk-1"), SpeakerTag::Others, lines);
  ASSERT_TRUE(running(mock, lines, 0));
  const std::string id = mock.task_id(0);

  mock.send_result(0, "你好", false);
  ASSERT_TRUE(lines.wait_line(QwenMock::result_event(id, "你好", false)));
  mock.server().close(0);
  ASSERT_TRUE(lines.wait_line(stream::testing::kResuming));
  ASSERT_TRUE(running(mock, lines, 1));
  mock.server().reset(1);
  ASSERT_TRUE(running(mock, lines, 2));
  // Checked before the stop, since the stop is what should end the stream.
  EXPECT_FALSE(lines.ended());
  stream::stop(SpeakerTag::Others);
  ASSERT_TRUE(lines.wait_end(20s));

  const std::string run_task = mock.texts(0).at(0);
  EXPECT_EQ(mock.texts(1).at(0), run_task);
  EXPECT_EQ(mock.texts(2).at(0), run_task);
  EXPECT_EQ(mock.task_id(2), id);
  EXPECT_EQ(mock.problems(), std::vector<std::string>{});  // finish-task carried the same id

  // A new start is a new task.
  Lines next;
  start_on(config_for(mock, "sk-1"), SpeakerTag::Others, next);
  ASSERT_TRUE(running(mock, next, 3));
  EXPECT_NE(mock.task_id(3), id);
  stream::stop(SpeakerTag::Others);
  ASSERT_TRUE(next.wait_end(20s));
}

// The service refuses the task: the session ends with the reason, and does not come back.
TEST(QwenSession, ATaskFailedEventEndsTheSessionWithTheServicesReason) {
  struct Case {
    std::string code;
    std::string message;  // empty: the event has none
    std::string line;
  };
  const Case cases[] = {
      {"InvalidApiKey", "Invalid API-key provided.", "[stream] task failed: Invalid API-key provided. (InvalidApiKey)"},
      {"InvalidApiKey", "", "[stream] task failed: (InvalidApiKey)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The key is not checked at the handshake: the refusal comes as the answer to run-task.
    QwenMock mock(std::nullopt);
    mock.refuse_tasks(std::make_pair(c.code, c.message));
    QwenStartConfig cfg = config_for(mock, "");
    Lines lines;
    start_on(cfg, SpeakerTag::Others, lines);
    ASSERT_TRUE(lines.wait_end());
    // The refusal is the sole line: no started event came before it, and the raw event is replaced
    // by the readable reason. Without a message, just the code in parentheses remains.
    EXPECT_EQ(lines.all(), std::vector<std::string>{c.line});
    // Well past the back-off a reconnect would wait.
    std::this_thread::sleep_for(4 * stream::testing::fast_timings().backoff_cap);
    EXPECT_EQ(mock.server().connection_count(), 1u);
    EXPECT_TRUE(mock.server().record(0).ended);
    EXPECT_EQ(stream::current_generation(SpeakerTag::Others), 0u);
  }

  // The same while streaming, after results; other frames with the word stay lines.
  QwenMock mock("sk-1");
  Lines lines;
  start_on(config_for(mock, "sk-1"), SpeakerTag::SelfSpeaker, lines);
  ASSERT_TRUE(running(mock, lines, 0));
  const std::string id = mock.task_id(0);
  // A sentence containing the event's name must pass through as an ordinary result; the real event
  // that follows it ends the session.
  mock.send_result(0, "task-failed 不是事件", true);
  mock.send_failed(0, "InvalidParameter", "bad audio");
  ASSERT_TRUE(lines.wait_end());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{QwenMock::started_event(id),
                                                   QwenMock::result_event(id, "task-failed 不是事件", true),
                                                   "[stream] task failed: bad audio (InvalidParameter)"}));
  EXPECT_EQ(mock.server().connection_count(), 1u);
}

// After a stop the drain forwards the event unchanged and ends at it.
TEST(QwenSession, ATaskFailedEventWhileDrainingIsForwardedAndEndsTheDrain) {
  QwenMock mock("sk-1");
  // The mock will not answer finish-task, so the drain has nothing to end it early except the
  // failure sent below.
  mock.finish_on_request(false);
  stream::StartOptions o = fast_options();
  // Both limits are well above the 3 s allowed further down. An end within that time therefore
  // comes from the event and not from a timeout.
  o.timings.drain_frame_wait = 5s;
  o.timings.drain_limit = 10s;
  Lines lines;
  ASSERT_TRUE(start(config_for(mock, "sk-1"), SpeakerTag::Others, lines.sink(), o));
  lines.release();
  ASSERT_TRUE(running(mock, lines, 0));
  const std::string id = mock.task_id(0);
  stream::stop(SpeakerTag::Others);
  // The failure must arrive after finish-task. Sent earlier, it would meet the streaming path,
  // which turns the event into a "[stream] task failed" line instead of forwarding it.
  ASSERT_TRUE(mock.server().wait_for([&] { return mock.texts(0).size() == 2; }));  // finish-task
  const auto sent = std::chrono::steady_clock::now();
  mock.send_failed(0, "InternalError", "gone");
  ASSERT_TRUE(lines.wait_end());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  EXPECT_EQ(lines.all(), (std::vector<std::string>{QwenMock::started_event(id),
                                                   QwenMock::failed_event(id, "InternalError", "gone")}));
}

// The two starts follow each other at once and must still get different ids. Either channel may
// connect first, so the test compares the ids without assuming which connection belongs to which
// channel.
TEST(QwenSession, BothChannelsRunTheirOwnTasks) {
  QwenMock mock("sk-1");
  Lines self, others;
  start_on(config_for(mock, "sk-1"), SpeakerTag::SelfSpeaker, self);
  start_on(config_for(mock, "sk-1"), SpeakerTag::Others, others);
  ASSERT_TRUE(mock.server().wait_for([&] { return !mock.task_id(0).empty() && !mock.task_id(1).empty(); }));
  EXPECT_NE(mock.task_id(0), mock.task_id(1));
  stream::stop_all();
  ASSERT_TRUE(self.wait_end(20s));
  ASSERT_TRUE(others.wait_end(20s));
  EXPECT_EQ(mock.problems(), std::vector<std::string>{});
}

// The key could leak through the logged address or through the error about a header that cannot be
// built. A key with a line break is reported as a bad token and retried, so the second case waits
// for two such notices instead of a running task.
TEST(QwenSession, TheKeyStaysOutOfLinesAndLogs) {
  struct Case {
    std::string name;
    std::string key;
    std::string query;  // of the address
    std::string notice;
  };
  const Case cases[] = {
      {"key in the address", "sk-secret-42", "?api_key=sk-secret-42", ""},
      {"key that cannot be a header value", "sk-secret-42\nX: y", "", "[stream] reconnecting\u2026 (bad token)"},
  };
  for (const auto& c : cases) {
    QwenMock mock(c.key);
    QwenStartConfig cfg = config_for(mock, c.key);
    cfg.url = mock.url(c.query);
    Lines lines;
    testing::internal::CaptureStderr();
    start_on(cfg, SpeakerTag::SelfSpeaker, lines);
    if (c.notice.empty()) {
      ASSERT_TRUE(running(mock, lines, 0)) << c.name;
    } else {
      ASSERT_TRUE(lines.wait_count(c.notice, 2)) << c.name;
    }
    stream::stop(SpeakerTag::SelfSpeaker);
    ASSERT_TRUE(lines.wait_end(20s)) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    // Shows that the start line was logged, so the missing key below is not just the result of
    // missing output.
    EXPECT_NE(err.find("[qwen:SelfSpeaker] model=qwen3-asr-flash-realtime url="), std::string::npos) << err;
    // The stream's lines and the captured stderr are searched together, as the key must appear in
    // neither.
    std::vector<std::string> texts = lines.all();
    texts.push_back(err);
    for (const auto& t : texts) EXPECT_EQ(t.find("sk-secret-42"), std::string::npos) << c.name << ": " << t;
  }
}

}  // namespace
}  // namespace orvelle::qwen
