// The session against the service's frames beyond single text messages: fragments, pings,
// closes, frames that break the protocol, over-long messages and handshake answers that are not
// a WebSocket upgrade.
#include "support/stream_fixture.h"
#include "support/ws_frames.h"

namespace orvelle::stream::testing {
namespace {

using test::close_body;
using test::kFin;
using test::ws_frame;

StartOptions fast() {
  StartOptions o;
  o.timings = fast_timings();
  return o;
}

// Feeds one chunk numbered `seq` and waits until connection `conn` has it.
bool audio_reaches(const WsTestServer& server, size_t conn, SpeakerTag tag, uint32_t seq) {
  // The search below covers everything the connection has received, so `seq` must be a number not
  // yet sent on it. A repeated number would match the older message and prove nothing.
  feed_audio(tag, seq_chunk(seq));
  return server.wait_for([&] {
    for (const auto& m : server.record(conn).messages) {
      // Keep-alives are binary too and have to be ruled out before decoding. The match is on
      // exactly one number, so a message that carried two chunks would not count.
      if (!m.text && !is_keepalive(m.data) && decode_seq({m.data}) == std::vector<uint32_t>{seq}) return true;
    }
    return false;
  });
}

// The tests compare this line as a whole, so the prefix, the ellipsis character and the brackets
// are all part of what is checked, not just `what`.
std::string error_line(const std::string& what) {
  return "[stream] reconnecting\u2026 (websocket error: " + what + ")";
}

// The text arrives in three pieces that only together are valid UTF-8: E4 ends the first, BD A0
// opens the second. A client that checked or delivered each fragment by itself would fail here or
// print more than one line.
TEST(Frames, FragmentedMessagesArriveWholeWithControlFramesBetween) {
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  // "你" (E4 BD A0) is cut between the first two fragments; a ping and a pong come between them.
  server.send_raw(0, ws_frame(test::kOpText, "{\"result\":\"\xE4") + ws_frame(kFin | test::kOpPing, "hb") +
                         ws_frame(test::kOpCont, "\xBD\xA0") + ws_frame(kFin | test::kOpPong, "") +
                         ws_frame(kFin | test::kOpCont, "\xE5\xA5\xBD\"}"));
  // A fragmented binary message is read and ignored.
  server.send_raw(0, ws_frame(test::kOpBinary, "\x01\x02") + ws_frame(kFin | test::kOpCont, "\x03"));
  // A first fragment may be empty. This message is also the marker for the end: frames are handled
  // in order, so once "after" is there, the binary message before it has been read, and the exact
  // list below shows that it left no line.
  server.send_raw(0, ws_frame(test::kOpText, "") + ws_frame(kFin | test::kOpCont, "after"));
  ASSERT_TRUE(lines.wait_line("after"));
  EXPECT_EQ(lines.all(), (std::vector<std::string>{"{\"result\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}", "after"}));
  ASSERT_TRUE(server.wait_for([&] { return !server.record(0).pongs.empty(); }));
  // Just the ping is answered. The server's own pong, sent unasked between the fragments, must not
  // produce a reply.
  EXPECT_EQ(server.record(0).pongs, std::vector<std::string>{"hb"});
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_TRUE(audio_reaches(server, 0, SpeakerTag::Others, 5));
}

// Reading the upgrade answer can take in bytes that lie behind its header. They belong to the
// first frame and have to be passed on to the frame reader; a client that dropped them would never
// print the greeting. The final list also shows that it is printed once and ahead of "second".
TEST(Frames, AFrameThatCameWithTheUpgradeAnswerIsNotLost) {
  WsTestServer::Options opts;
  opts.greeting = R"({"header":{"name":"TranscriptionStarted"}})";
  WsTestServer server(opts);
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), fast()));
  ASSERT_TRUE(lines.wait_line(*opts.greeting));
  server.send_text(0, "second");
  ASSERT_TRUE(lines.wait_line("second"));
  EXPECT_EQ(lines.all(), (std::vector<std::string>{*opts.greeting, "second"}));
}

TEST(Frames, PingsAreAnsweredWithTheirPayloadAndLeaveNoLine) {
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  // The payloads cover an empty one, plain text, bytes that are not valid text, and 125 bytes, the
  // most a control frame may carry. The explicit length 3 is needed because the string starts with
  // a NUL.
  const std::vector<std::string> payloads = {"", "hb-1", std::string("\x00\xFF\x80", 3), std::string(125, 'z')};
  for (const auto& p : payloads) server.send_raw(0, ws_frame(kFin | test::kOpPing, p));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).pongs.size() >= payloads.size(); }));
  EXPECT_EQ(server.record(0).pongs, payloads);
  // Pongs and audio share the connection without mixing their frames.
  for (uint32_t i = 1; i <= 50; ++i) {
    feed_audio(SpeakerTag::SelfSpeaker, seq_chunk(i));
    // Pings go out at 10, 20, 30, 40 and 50, which gives the five extra pongs awaited below.
    if (i % 10 == 0) server.send_raw(0, ws_frame(kFin | test::kOpPing, "p" + std::to_string(i)));
  }
  ASSERT_TRUE(server.wait_for([&] { return decode_seq(server.binary_messages()).size() >= 50; }));
  // The whole sequence is compared, so a chunk that was lost, doubled or cut into by a pong shows
  // up here.
  EXPECT_EQ(decode_seq(server.binary_messages()), iota_seq(1, 50));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).pongs.size() == payloads.size() + 5; }));
  EXPECT_TRUE(lines.all().empty());
  EXPECT_EQ(server.connection_count(), 1u);
}

// One session runs through all the cases, each on the connection that followed the previous close.
// So `conn` is the index of the current connection and also the number of closes already seen.
TEST(Frames, ACloseFromTheServerIsAnsweredAndEndsTheConnectionWithoutError) {
  struct Case {
    std::string name;
    std::optional<std::string> raw;  // none: the server's own close handshake
  };
  const Case cases[] = {
      {"close handshake", std::nullopt},
      {"close without a code", ws_frame(kFin | test::kOpClose, "")},
      {"close with a code and reason", ws_frame(kFin | test::kOpClose, close_body(4000, "idle \xFF"))},
      {"close after half a message", ws_frame(test::kOpText, "half") + ws_frame(kFin | test::kOpClose, "")},
  };
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), fast()));
  size_t conn = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.wait_for([&] { return server.record(conn).upgraded; }));
    // Audio has to arrive first, so that the close hits a connection in use. The numbers 1 to 4
    // differ per case.
    ASSERT_TRUE(audio_reaches(server, conn, SpeakerTag::SelfSpeaker, static_cast<uint32_t>(conn + 1)));
    if (c.raw) {
      server.send_raw(conn, *c.raw);
    } else {
      server.close(conn);
    }
    ASSERT_TRUE(lines.wait_count(kResuming, conn + 1));
    ASSERT_TRUE(server.wait_for([&] { return server.record(conn).ended; }));
    // Looked at after `ended`, when the server has finished with the connection. The client must
    // have sent a close frame of its own, not just dropped the socket.
    EXPECT_TRUE(server.record(conn).client_close.has_value());
    ++conn;
  }
  // Four closes give exactly four resuming lines. This also shows that the unfinished "half", the
  // close reason with its invalid byte and any error text stay out of the output.
  EXPECT_EQ(lines.all(), std::vector<std::string>(std::size(cases), kResuming));
  ASSERT_TRUE(server.wait_for([&] { return server.record(conn).upgraded; }));
  EXPECT_TRUE(audio_reaches(server, conn, SpeakerTag::SelfSpeaker, 99));
}

// After the stop the session may wait for the server's close only for a limited time; without a
// limit `wait_end` would run into its 15 seconds. A stop that was asked for is no failure, so
// there is neither a line nor a second connection.
TEST(Frames, AServerThatNeverAnswersTheCloseDoesNotHoldTheSession) {
  WsTestServer::Options opts;
  opts.deaf = true;
  WsTestServer server(opts);
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), fast()));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  feed_audio(SpeakerTag::SelfSpeaker, seq_chunk(1));
  stream::stop(SpeakerTag::SelfSpeaker);
  lines.release();
  ASSERT_TRUE(lines.wait_end(15s));
  EXPECT_TRUE(lines.all().empty());
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(Frames, FramesThatBreakTheProtocolFailTheConnectionWithWhatIsWrong) {
  struct Case {
    std::string name;
    std::string raw;
    std::string error;
    std::optional<uint16_t> close_code;  // sent by the client before it drops the connection
  };
  // Each frame breaks one rule and is otherwise well formed, so the error text can be matched
  // exactly. The ping is one byte over the 125 allowed, and 1002 is the WebSocket code for a
  // protocol error.
  const Case cases[] = {
      {"masked", ws_frame(kFin | test::kOpText, "hi", std::array<uint8_t, 4>{9, 8, 7, 6}),
       "masked frame from the server", 1002},
      {"reserved bit", ws_frame(kFin | 0x40 | test::kOpText, "hi"), "reserved bits set", 1002},
      {"opcode", ws_frame(kFin | 0x3, "hi"), "unknown opcode 3", 1002},
      {"long ping", ws_frame(kFin | test::kOpPing, std::string(126, 'p')), "control frame too long", 1002},
      {"stray continuation", ws_frame(kFin | test::kOpCont, "x"), "continuation frame without a message", 1002},
      // The client stops reading mid-message: its close may meet a reset, so it is not checked.
      {"over-long message", "", "message too big", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    Lines lines;
    ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), fast()));
    ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
    // This line must survive the failure: text received before the bad frame stays delivered, as
    // the list at the end of the loop checks.
    server.send_text(0, "before");
    // An empty `raw` marks the over-long case. Its message is one byte above the limit and is
    // built only when its turn comes.
    if (c.raw.empty()) {
      server.send_text(0, std::string(net::kWsMaxMessageBytes + 1, 'x'));
    } else {
      server.send_raw(0, c.raw);
    }
    ASSERT_TRUE(lines.wait_line(error_line(c.error)));
    if (c.close_code) {
      ASSERT_TRUE(server.wait_for([&] { return server.record(0).ended; }));
      // Both sides are optional values, so a connection that ended without a close frame fails
      // here as well as one with another code.
      EXPECT_EQ(server.record(0).client_close, c.close_code);
    }
    // The next connection works as usual.
    ASSERT_TRUE(server.wait_for([&] { return server.record(1).upgraded; }));
    server.send_text(1, "again");
    ASSERT_TRUE(lines.wait_line("again"));
    EXPECT_EQ(lines.all(), (std::vector<std::string>{"before", error_line(c.error), "again"}));
    EXPECT_TRUE(audio_reaches(server, 1, SpeakerTag::Others, 3));
  }
}

// The server does answer 101 in every case, so a client that looked at the status alone would go
// on. Each case spoils one header field that the client has to check.
TEST(Frames, AnUpgradeAnswerThatIsNotWebSocketIsRefused) {
  struct Case {
    std::string name;
    std::pair<std::string, std::string> field;  // an empty value removes the field
  };
  const Case cases[] = {
      {"wrong accept key", {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}},
      {"no accept key", {"Sec-WebSocket-Accept", ""}},
      {"another protocol", {"Upgrade", "h2c"}},
      {"no Connection field", {"Connection", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer::Options opts;
    opts.upgrade_fields = {c.field};
    WsTestServer server(opts);
    SessionConfig cfg;
    cfg.endpoint = server.url();
    // With a start frame set, an accepted connection would have something to send at once. That
    // gives the check for empty `messages` at the end its meaning.
    cfg.start_frame = "START";
    cfg.timings = fast_timings();
    Lines lines;
    start_session(cfg, SpeakerTag::SelfSpeaker, lines.sink());
    // Two lines show that the refusal is treated like any failed connect: the session tries again
    // and is refused again.
    ASSERT_TRUE(lines.wait_count(kReconnectConnect, 2));
    stream::stop(SpeakerTag::SelfSpeaker);
    lines.release();
    ASSERT_TRUE(lines.wait_end());
    for (const auto& l : lines.all()) EXPECT_EQ(l, kReconnectConnect);
    ASSERT_TRUE(server.record(0).upgraded);                                  // the server answered 101 ...
    for (const auto& r : server.records()) EXPECT_TRUE(r.messages.empty());  // ... but got no frame
  }
}

}  // namespace
}  // namespace orvelle::stream::testing
