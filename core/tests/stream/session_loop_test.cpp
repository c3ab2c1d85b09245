// The session loop against a loopback WebSocket server: handshake, frames, keep-alive,
// reconnects and their back-off, task failures and replacement.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>

#include "support/stream_fixture.h"
#include "support/temp_home.h"

namespace orvelle::stream::testing {
namespace {

// Runs a session through start, feed_audio and stop against a local server, then compares two
// records of the same run: the connections and messages the server saw, and the lines the
// session's sink collected. The session works on its own threads, so a test waits for a condition
// such as an upgraded handshake before it acts or compares. Lines is declared after the server it
// depends on, and wait_end is called only once release has been called on the same object. The
// back-off tests swap the real wait for a scripted one, which records the schedule and steers the
// server at chosen points.
StartOptions fast() {
  StartOptions o;
  o.timings = fast_timings();
  return o;
}

TEST(Session, HandshakeCarriesTheTokenAndTheAddressUnchanged) {
  struct Case {
    std::string token;
    std::optional<std::string> authorization;
  };
  // An empty token must send no Authorization header at all, not a bare "Token ". The third token
  // has bytes outside ASCII and a space, and both are expected in the header unchanged.
  const Case cases[] = {
      {"s3cret", "Token s3cret"},
      {"", std::nullopt},
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 x", "Token \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    WsTestServer server;
    Lines lines;
    ASSERT_TRUE(start(server.url("/asr/v1?lang=zh&x=1"), c.token, SpeakerTag::SelfSpeaker, lines.sink(), fast()));
    ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
    const auto rec = server.record(0);
    EXPECT_EQ(rec.authorization, c.authorization);
    EXPECT_EQ(rec.target, "/asr/v1?lang=zh&x=1");
    stream::stop(SpeakerTag::SelfSpeaker);
    lines.release();
    ASSERT_TRUE(lines.wait_end());
    // A connection that succeeds and is then stopped on request leaves no notice in the stream.
    EXPECT_TRUE(lines.all().empty());
  }
}

TEST(Session, FailedAttemptsBecomeNoticesAndTheSessionKeepsTrying) {
  WsTestServer refusing;
  refusing.set_mode(WsTestServer::Mode::Refuse);
  WsTestServer rejecting;
  rejecting.set_mode(WsTestServer::Mode::Reject);
  struct Case {
    std::string address;
    std::string token;
    std::string line;
  };
  // The first two addresses fail while the request is being built: one has the wrong scheme, the
  // other no host. The token with a line feed cannot go into a header line. The last two reach a
  // server, and a refused connection and a rejected handshake give the same notice.
  const Case cases[] = {
      {"http://127.0.0.1/", "", "[stream] reconnecting\u2026 (build request)"},
      {"ws://", "", "[stream] reconnecting\u2026 (build request)"},
      {refusing.url(), "line\nfeed", "[stream] reconnecting\u2026 (bad token)"},
      {refusing.url(), "t", kReconnectConnect},
      {rejecting.url(), "t", kReconnectConnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " / " + c.line);
    Lines lines;
    // The refusing server is shared by the cases and its count only grows, so the count is
    // compared with its value at the start of the case.
    const size_t before = refusing.connection_count();
    ASSERT_TRUE(start(c.address, c.token, SpeakerTag::Others, lines.sink(), fast()));
    // Three copies of the notice show that the loop goes on trying after a failure and does not
    // give up or change its message.
    ASSERT_TRUE(lines.wait_count(c.line, 3));
    for (const auto& l : lines.all()) EXPECT_EQ(l, c.line);
    // A token that cannot be sent is caught before a socket is opened, so the server's count must
    // not move.
    if (c.line.find("bad token") != std::string::npos) {
      EXPECT_EQ(refusing.connection_count(), before);
    }
    stream::stop(SpeakerTag::Others);
    lines.release();
    ASSERT_TRUE(lines.wait_end());
  }
}

TEST(Session, TextFramesArriveAsLinesUnchangedAndInOrder) {
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  // These frames would tempt a parser to change something: an empty one, one that is not JSON, one
  // that begins with a bracket as the session's own notices do, and one with outer spaces.
  const std::vector<std::string> frames = {
      R"({"header":{"name":"SentenceEnd"},"payload":{"result":"你好"}})", "not json at all", "", "[ bracket first",
      "  spaced  "};
  for (const auto& f : frames) server.send_text(0, f);
  // The last frame sent is the one waited for. Frames keep their order on one connection, so the
  // full list can then be compared, and a lost or swapped line fails the test.
  ASSERT_TRUE(lines.wait_line("  spaced  "));
  EXPECT_EQ(lines.all(), frames);
}

TEST(Session, SilenceGetsAKeepAliveOfZeroBytes) {
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] {
    for (const auto& m : server.binary_messages())
      if (is_keepalive(m)) return true;
    return false;
  }));
  // No audio was fed, so whatever binary data the server holds must be keep-alives.
  for (const auto& m : server.binary_messages()) EXPECT_TRUE(is_keepalive(m));
}

TEST(Session, SteadyAudioNeedsNoKeepAlive) {
  WsTestServer server;
  Lines lines;
  StartOptions o = fast();
  // The allowed silence is far longer than the 3 ms between chunks, so a slow scheduler does not
  // bring on a keep-alive by itself.
  o.timings.keepalive_silence = 1500ms;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), o));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  for (uint32_t i = 1; i <= 300; ++i) {
    feed_audio(SpeakerTag::SelfSpeaker, seq_chunk(i));
    std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(server.wait_for([&] { return decode_seq(server.binary_messages()).size() >= 300; }));
  for (const auto& m : server.binary_messages()) EXPECT_FALSE(is_keepalive(m));
  // Comparing with the whole run from 1 to 300 catches chunks that are lost, repeated or out of
  // order, which the size check above would miss.
  EXPECT_EQ(decode_seq(server.binary_messages()), iota_seq(1, 300));
}

TEST(Session, CompletionMarkerClosesAndTheSessionResumes) {
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  const std::string done = R"({"header":{"name":"TranscriptionCompleted"}})";
  // The marker frame is itself forwarded as a line, and the resuming notice comes after it.
  server.send_text(0, done);
  ASSERT_TRUE(lines.wait_line(kResuming));
  ASSERT_TRUE(server.wait_for([&] { return server.record(1).upgraded; }));
  EXPECT_TRUE(server.record(0).ended);
  EXPECT_EQ(lines.all(), (std::vector<std::string>{done, kResuming}));
  // The same happens when the service closes normally.
  server.close(1);
  // The count is 2 because the notice from the first connection is still in the list.
  ASSERT_TRUE(lines.wait_count(kResuming, 2));
  ASSERT_TRUE(server.wait_for([&] { return server.record(2).upgraded; }));
}

TEST(Session, TaskFailedFramesBecomeANoticeAndEndTheSession) {
  struct Case {
    std::string frame;
    std::string line;
  };
  // The text comes from error_message (trimmed), then status_text, then the status number. The
  // string code "Q1" is added in brackets, while the numeric code 7 is not. The third case names
  // the failure under "event" instead of "name". The fourth is plain text of 10 + 291 = 301
  // characters, cut to 10 + 290 = 300 and an ellipsis.
  const Case cases[] = {
      {R"({"header":{"name":"TaskFailed","status":41040201},"payload":{"error_message":" no quota ","error_code":"Q1"}})",
       "[stream] task failed: no quota (Q1)"},
      {R"({"header":{"name":"TaskFailed","status_text":"Gateway"},"payload":{"error_code":7}})",
       "[stream] task failed: Gateway"},
      {R"({"header":{"event":"TaskFailed","status":400}})", "[stream] task failed: status 400"},
      {"TaskFailed" + std::string(291, '-'), "[stream] task failed: TaskFailed" + std::string(290, '-') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WsTestServer server;
    Lines lines;
    ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), fast()));
    ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
    server.send_text(0, "before");
    server.send_text(0, c.frame);
    lines.release();
    ASSERT_TRUE(lines.wait_end());
    // The earlier frame passes through as usual, while the failure frame is replaced by its notice
    // and does not appear as well.
    EXPECT_EQ(lines.all(), (std::vector<std::string>{"before", c.line}));
    ASSERT_TRUE(server.wait_for([&] { return server.record(0).ended; }));
    // Unlike a completion, a task failure brings no reconnect, and the channel's generation reads
    // 0 again afterwards.
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_EQ(current_generation(SpeakerTag::Others), 0u);
  }
}

// Records each back-off wait and acts on the server at chosen waits; the waits take no time,
// so the real schedule is checked.
struct BackoffScript {
  // Guards waits, which the session fills while the test thread may be reading it. It does not
  // cover on_wait, so that must be set before the session starts.
  std::mutex mu;
  std::vector<milliseconds> waits;
  std::function<void(size_t n)> on_wait;  // n: 1 for the first wait
  std::vector<milliseconds> snapshot() {
    std::lock_guard lock(mu);
    return waits;
  }
  // The returned function holds a pointer to this script, so the script must outlive the session
  // that calls it.
  std::function<awaitable<void>(milliseconds)> hook() {
    return [this](milliseconds d) -> awaitable<void> {
      size_t n;
      {
        std::lock_guard lock(mu);
        waits.push_back(d);
        n = waits.size();
      }
      // Called after the lock is released, so a callback may take a snapshot without locking the
      // same mutex twice.
      if (on_wait) on_wait(n);
      co_return;
    };
  }
};

// Attempts that fail before the handshake wait 0.5, 1, 2, 4, 8 and then 15 s; the ninth gets
// through and the service drops it, at once or after streaming for a while. Only the latter
// resets the back-off.
TEST(Session, BackoffDoublesToFifteenSecondsAndResetsOnlyAfterALongConnection) {
  using ms = milliseconds;
  struct Case {
    const char* name;
    ms held;  // how long the ninth connection streams before the reset
    std::vector<ms> waits;
  };
  // Both cases share the first eight waits. The ninth follows the dropped connection: 0 ms held is
  // below the 200 ms threshold and stays at 15 s, while 400 ms is above it and starts again at 0.5
  // s.
  const Case cases[] = {
      {"dropped at once",
       ms(0),
       {ms(500), ms(1000), ms(2000), ms(4000), ms(8000), ms(15000), ms(15000), ms(15000), ms(15000), ms(15000),
        ms(15000)}},
      {"dropped after streaming",
       ms(400),
       {ms(500), ms(1000), ms(2000), ms(4000), ms(8000), ms(15000), ms(15000), ms(15000), ms(500), ms(1000), ms(2000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    server.set_mode(WsTestServer::Mode::Refuse);
    BackoffScript script;
    // Wait n comes after attempt n. Wait 8 therefore opens the server for attempt 9, wait 9 shuts
    // it again, and a stop during wait 11 still lets attempt 12 run before the session ends.
    script.on_wait = [&](size_t n) {
      if (n == 8) server.set_mode(WsTestServer::Mode::Accept);  // the next attempt gets through
      if (n == 9) server.set_mode(WsTestServer::Mode::Refuse);
      if (n == 11) stream::stop(SpeakerTag::SelfSpeaker);
    };
    StartOptions o;  // the product's back-off constants but a short streaming threshold
    o.timings.offline_period = 5ms;
    o.timings.backoff_reset_after = 200ms;
    o.timings.backoff_wait = script.hook();
    Lines lines;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), o));
    // Connections are numbered from 0, so record 8 is the ninth attempt.
    ASSERT_TRUE(server.wait_for([&] { return server.record(8).upgraded; }));
    std::this_thread::sleep_for(c.held);
    server.reset(8);
    lines.release();
    ASSERT_TRUE(lines.wait_end(20s));
    // Read only after the session has ended, so that its last log lines are included.
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(script.snapshot(), c.waits);
    // Of the 12 attempts, 1 to 8 and 10 to 12 are refused, which makes 11 connect notices.
    EXPECT_EQ(lines.count(kReconnectConnect), 11u);
    EXPECT_EQ(lines.all().size(), 12u);  // and one for the reset connection
    EXPECT_EQ(server.connection_count(), 12u);
    size_t disconnected = 0;
    // Stepping one character past each hit lets find move on to the next. The newline in the
    // pattern makes sure that nothing follows the reason on that log line.
    for (size_t at = 0; (at = err.find("[stream:self] disconnected: websocket connect\n", at)) != std::string::npos;
         ++at)
      ++disconnected;
    EXPECT_EQ(disconnected, 11u);
  }
}

// A service that accepts every connection and drops it at once (closing or resetting it) is
// tried at the back-off's pace, not at the offline period's.
TEST(Session, AServiceThatDropsEveryConnectionAtOnceIsTriedAtTheBackoffsPace) {
  using ms = milliseconds;
  for (const bool graceful : {false, true}) {
    SCOPED_TRACE(graceful ? "closed" : "reset");
    WsTestServer server;
    BackoffScript script;
    // The stop comes during the seventh wait, and one more attempt follows it, hence 7 waits but 8
    // connections.
    script.on_wait = [&](size_t n) {
      if (n == 7) stream::stop(SpeakerTag::Others);
    };
    StartOptions o;  // the product's timings, the waits recorded instead of taken
    o.timings.offline_period = 5ms;
    o.timings.backoff_wait = script.hook();
    Lines lines;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), o));
    for (size_t i = 0; i < 8; ++i) {
      ASSERT_TRUE(server.wait_for([&] { return server.record(i).upgraded; })) << i;
      if (graceful)
        server.close(i);
      else
        server.reset(i);
    }
    lines.release();
    ASSERT_TRUE(lines.wait_end(20s));
    (void)::testing::internal::GetCapturedStderr();
    // The handshakes succeed here, yet the waits keep doubling up to 15 s: being upgraded is not
    // enough to reset the back-off.
    EXPECT_EQ(script.snapshot(),
              (std::vector<ms>{ms(500), ms(1000), ms(2000), ms(4000), ms(8000), ms(15000), ms(15000)}));
    EXPECT_EQ(server.connection_count(), 8u);
  }
}

TEST(Session, ANewSessionOnTheChannelReplacesTheOld) {
  WsTestServer server;
  Lines first, second;
  ASSERT_TRUE(start(server.url("/a"), "", SpeakerTag::Others, first.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  const uint64_t first_gen = current_generation(SpeakerTag::Others);
  feed_audio(SpeakerTag::Others, seq_chunk(1));
  // Chunk 1 has to reach the first connection before the second session exists. Its later arrival
  // on /b can then only come from the pre-roll.
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).messages.size() == 1; }));

  ASSERT_TRUE(start(server.url("/b"), "", SpeakerTag::Others, second.sink(), fast()));
  first.release();
  ASSERT_TRUE(first.wait_end());
  for (const auto& l : first.all()) EXPECT_EQ(l, kResuming);  // it may see its audio queue close first
  EXPECT_GT(current_generation(SpeakerTag::Others), first_gen);

  // The second session got the pre-roll (chunk 1) and streams on.
  feed_audio(SpeakerTag::Others, seq_chunk(2));
  size_t conn_b = 0;
  // The connection is found by its target and not by a fixed index, because the old session may
  // have reconnected to /a in the meantime. Keep-alives are skipped so that only the two audio
  // chunks count.
  ASSERT_TRUE(server.wait_for([&] {
    for (size_t i = 0; i < server.connection_count(); ++i) {
      const auto r = server.record(i);
      std::vector<std::string> audio;
      for (const auto& m : r.messages)
        if (!is_keepalive(m.data)) audio.push_back(m.data);
      if (r.target == "/b" && audio.size() == 2) {
        conn_b = i;
        return true;
      }
    }
    return false;
  }));
  std::vector<std::string> audio;
  for (const auto& m : server.record(conn_b).messages) audio.push_back(m.data);
  EXPECT_EQ(decode_seq(audio), (std::vector<uint32_t>{1, 2}));
  // Replacing a session ends the old stream only.
  EXPECT_FALSE(second.ended());
}

TEST(Session, WithoutARuntimeTheStreamCarriesANoticeAndEnds) {
  Lines lines;
  StartOptions o = fast();
  // start still succeeds when the runtime cannot be had, and the error arrives as a line in the
  // stream. Only the outer context is shown, not the cause "no threads".
  o.runtime = [] { return Result<Runtime*>(Error("no threads").context("cannot create the asynchronous runtime")); };
  ASSERT_TRUE(start("ws://127.0.0.1:9/", "", SpeakerTag::SelfSpeaker, lines.sink(), o));
  lines.release();
  ASSERT_TRUE(lines.wait_end());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{"[stream] cannot create the asynchronous runtime"}));
  EXPECT_EQ(current_generation(SpeakerTag::SelfSpeaker), 0u);
}

// A text frame that is not UTF-8 reaches the stream with U+FFFD for each bad sequence, and the
// connection goes on.
TEST(Session, ATextFrameThatIsNotUtf8ArrivesWithReplacementCharacters) {
  struct Case {
    std::string frame;
    std::string line;
  };
  // Bytes that can never start a sequence give one U+FFFD each. A cut-off but valid beginning,
  // such as E4 BD, gives one for the whole piece, and C3 before "(" gives one and keeps the
  // bracket. An encoded surrogate gives three and the overlong C0 AF two, while the valid
  // character before it survives.
  const Case cases[] = {
      {"ok \xff\xfe", "ok \uFFFD\uFFFD"},
      {"\xC3\x28 x", "\uFFFD( x"},
      {"cut \xE4\xBD", "cut \uFFFD"},
      {"\xED\xA0\x80 surrogate", "\uFFFD\uFFFD\uFFFD surrogate"},
      {"{\"result\":\"\xE4\xBD\xA0\xC0\xAF\"}", "{\"result\":\"\u4F60\uFFFD\uFFFD\"}"},
  };
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  std::vector<std::string> want;
  for (const auto& c : cases) {
    server.send_text(0, c.frame);
    want.push_back(c.line);
  }
  server.send_text(0, "fine");
  want.push_back("fine");
  ASSERT_TRUE(lines.wait_line("fine"));
  EXPECT_EQ(lines.all(), want);
  // Audio still gets through on the same connection, so the bad frames neither closed it nor
  // blocked the sending side.
  feed_audio(SpeakerTag::Others, seq_chunk(4));
  ASSERT_TRUE(server.wait_for([&] { return decode_seq(server.binary_messages()) == std::vector<uint32_t>{4}; }));
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace orvelle::stream::testing
