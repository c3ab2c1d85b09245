// Stopping a session: the stop frame, the drain and its bounds, stops during the back-off and
// while connecting.
#include <atomic>
#include <thread>

#include "support/stream_fixture.h"

namespace orvelle::stream::testing {
namespace {

// Stops sessions at different moments and checks that each ends in bounded time with the right
// last lines and frames. The configuration built here adds a start and a stop frame, so the
// server's record shows where the audio lies between them and the server can answer the stop.
// Tests about a time limit change the timings so that only the limit in question can end the wait.
// The stop is requested from the test thread or from inside the back-off hook.
SessionConfig framed(const WsTestServer& server) {
  SessionConfig cfg;
  cfg.endpoint = server.url();
  cfg.start_frame = "START";
  cfg.stop_frame = "STOP";
  cfg.timings = fast_timings();
  return cfg;
}

// Keeps the text frames in order of arrival and leaves out binary messages, that is audio and
// keep-alives.
std::vector<std::string> texts(const test::WsConnectionRecord& r) {
  std::vector<std::string> out;
  for (const auto& m : r.messages)
    if (m.text) out.push_back(m.data);
  return out;
}

TEST(Stop, TheDrainForwardsFramesUntilAMarkerOrAQuietSpell) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;  // the server's answer to the stop frame
    std::vector<std::string> lines;    // what the stream carries
  };
  const std::string failed = R"({"header":{"name":"TaskFailed"},"payload":{"message":"m"}})";
  // Without a marker, the drain takes all replies until the service falls quiet. A marker frame is
  // forwarded and ends the drain, so "after" never appears. During the drain a failure frame is
  // passed on as it came, not turned into a notice. The completion marker is also found in text
  // that is not JSON.
  const Case cases[] = {
      {"quiet", {"late 1", "late 2"}, {"late 1", "late 2"}},
      {"failed frame forwarded unchanged", {"late", failed, "after"}, {"late", failed}},
      {"completion", {"x TranscriptionCompleted", "after"}, {"x TranscriptionCompleted"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    server.on_text([&](size_t, const std::string& t) {
      return t == "STOP" ? c.replies : std::vector<std::string>{};
    });
    Lines lines;
    start_session(framed(server), SpeakerTag::SelfSpeaker, lines.sink());
    // The start frame must be there before audio is fed, and the audio before the stop, so that
    // the order checked below is fixed.
    ASSERT_TRUE(server.wait_for([&] { return !server.record(0).messages.empty(); }));
    feed_audio(SpeakerTag::SelfSpeaker, seq_chunk(1));
    ASSERT_TRUE(server.wait_for([&] { return server.record(0).messages.size() == 2; }));
    stream::stop(SpeakerTag::SelfSpeaker);
    lines.release();
    ASSERT_TRUE(lines.wait_end());
    EXPECT_EQ(lines.all(), c.lines);
    ASSERT_TRUE(server.wait_for([&] { return server.record(0).ended; }));
    const auto rec = server.record(0);
    EXPECT_EQ(texts(rec), (std::vector<std::string>{"START", "STOP"}));
    // Exactly three messages: START, one chunk and STOP.
    ASSERT_EQ(rec.messages.size(), 3u);
    EXPECT_FALSE(rec.messages[1].text);  // the audio came between the frames
    EXPECT_EQ(server.connection_count(), 1u);
  }
}

TEST(Stop, TheDrainEndsInBoundedTimeWhileTheServiceKeepsTalking) {
  WsTestServer server;
  Lines lines;
  SessionConfig cfg = framed(server);
  // Frames arrive about every 20 ms, so a quiet spell of 300 ms does not come up, and the 800 ms
  // limit has to end the drain.
  cfg.timings.drain_frame_wait = 300ms;
  cfg.timings.drain_limit = 800ms;
  start_session(cfg, SpeakerTag::Others, lines.sink());
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  std::atomic<bool> talking{true};
  std::thread chatter([&] {
    // The count bounds the thread to 2000 frames even if the flag is never cleared.
    for (int i = 0; talking && i < 2000; ++i) {
      server.send_text(0, "partial " + std::to_string(i));
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(lines.wait_line("partial 3"));
  const auto stopped_at = std::chrono::steady_clock::now();
  stream::stop(SpeakerTag::Others);
  lines.release();
  const bool ended = lines.wait_end(15s);
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  // The thread is joined before the result is asserted, since a failed ASSERT returns at once and
  // destroying a joinable std::thread terminates the process.
  talking = false;
  chatter.join();
  ASSERT_TRUE(ended);
  // The lower bound shows that the drain ran to its limit and was not cut short by the stop.
  EXPECT_GE(took, 800ms);
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).ended; }));
}

TEST(Stop, AStopDuringTheBackoffIsServedAfterTheNextAttempt) {
  struct Case {
    std::string name;
    bool next_attempt_connects;
  };
  for (const Case& c : {Case{"refused", false}, Case{"connects", true}}) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    server.set_mode(WsTestServer::Mode::Refuse);
    SessionConfig cfg = framed(server);
    // The hook requests the stop from within the wait itself and returns without delay, so the
    // stop is already pending when the second attempt begins.
    cfg.timings.backoff_wait = [&](milliseconds) -> awaitable<void> {
      if (c.next_attempt_connects) server.set_mode(WsTestServer::Mode::Accept);
      stream::stop(SpeakerTag::SelfSpeaker);
      co_return;
    };
    Lines lines;
    start_session(cfg, SpeakerTag::SelfSpeaker, lines.sink());
    lines.release();
    ASSERT_TRUE(lines.wait_end());
    // A refused attempt gets its notice before the offline period sees the stop.
    EXPECT_EQ(lines.all(), std::vector<std::string>(c.next_attempt_connects ? 1 : 2, kReconnectConnect));
    EXPECT_EQ(server.connection_count(), 2u);  // no attempt after the stop
    if (c.next_attempt_connects) {
      ASSERT_TRUE(server.wait_for([&] { return server.record(1).ended; }));
      // Even with the stop already pending, a connection that succeeds gets both frames in order.
      EXPECT_EQ(texts(server.record(1)), (std::vector<std::string>{"START", "STOP"}));
    }
  }
}

TEST(Stop, AStopIsHonouredWhileTheConnectionHangs) {
  WsTestServer server;
  server.set_mode(WsTestServer::Mode::Hang);
  SessionConfig cfg = framed(server);
  // With 120 s to connect and only 15 s allowed below, the session can end in time only through
  // the 200 ms limit that applies after a stop.
  cfg.timings.connect_timeout = 120s;
  cfg.timings.connect_after_stop = 200ms;
  Lines lines;
  start_session(cfg, SpeakerTag::Others, lines.sink());
  ASSERT_TRUE(server.wait_for([&] { return server.connection_count() == 1; }));
  stream::stop(SpeakerTag::Others);
  lines.release();
  ASSERT_TRUE(lines.wait_end(15s));
  // An attempt given up because of a stop is not reported as a failure.
  EXPECT_TRUE(lines.all().empty());
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(Stop, AHangingConnectionTimesOutAndIsRetried) {
  WsTestServer server;
  server.set_mode(WsTestServer::Mode::Hang);
  SessionConfig cfg = framed(server);
  cfg.timings.connect_timeout = 200ms;
  Lines lines;
  start_session(cfg, SpeakerTag::Others, lines.sink());
  // The second notice shows that the retry timed out as well, so the limit applies to each of
  // these attempts.
  ASSERT_TRUE(lines.wait_count(kReconnectConnect, 2));
  EXPECT_GE(server.connection_count(), 2u);
  server.set_mode(WsTestServer::Mode::Accept);
  // Any record may be the one that succeeds, as the number of hanging attempts depends on timing.
  ASSERT_TRUE(server.wait_for([&] {
    for (const auto& r : server.records())
      if (r.upgraded && !r.messages.empty()) return true;
    return false;
  }));
}

TEST(Stop, AServiceThatStopsReadingCannotHoldTheSession) {
  test::WsTestServer::Options opts;
  opts.deaf = true;  // upgrades, then never reads again: the socket buffers fill up
  WsTestServer server(opts);
  Lines lines;
  SessionConfig cfg;
  cfg.endpoint = server.url();
  cfg.timings = fast_timings();
  start_session(cfg, SpeakerTag::Others, lines.sink());
  ASSERT_TRUE(server.wait_for([&] { return server.connection_count() == 1 && server.record(0).upgraded; }));
  // Eight chunks built with size 4 << 20 (4,194,304) are more than the socket buffers are expected
  // to take, so a send stays pending until its time limit.
  for (uint32_t i = 0; i < 8; ++i) feed_audio(SpeakerTag::Others, seq_chunk(i, 4 << 20));
  ASSERT_TRUE(lines.wait_line("[stream] reconnecting\u2026 (send timed out)", 15s));
  stream::stop(SpeakerTag::Others);
  lines.release();
  // The stop must end the session although the peer still reads nothing.
  EXPECT_TRUE(lines.wait_end(15s));
}

}  // namespace
}  // namespace orvelle::stream::testing
