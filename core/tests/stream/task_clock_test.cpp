// The clock notices of the session loop: each connection's recognition task counts its time from
// the first audio it receives; the loop tells where that time line lies on the session clock,
// at the first audio of every connection (live, pre-roll or replayed from the outbox) and again
// whenever the audio sent stops following on the clock.
#include <thread>

#include "storage/storage.h"
#include "support/stream_fixture.h"
#include "support/temp_home.h"

namespace orvelle::stream::testing {
namespace {

using test::WsConnectionRecord;

constexpr uint64_t kChunkSamples = 320;            // seq_chunk's 640 bytes: 20 ms
constexpr uint64_t kBase = 16 * 754'000;           // where the test's audio begins on the clock
uint64_t place(uint32_t seq) { return kBase + (seq - 1) * kChunkSamples; }

void feed_placed(SpeakerTag tag, uint32_t first, uint32_t last, std::chrono::microseconds gap = 500us) {
  for (uint32_t i = first; i <= last; ++i) {
    feed_audio(tag, seq_chunk(i), place(i));
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
  }
}

std::vector<std::string> binary_of(const WsConnectionRecord& rec) {
  std::vector<std::string> out;
  for (const auto& m : rec.messages)
    if (!m.text) out.push_back(m.data);
  return out;
}

bool received_through(const WsTestServer& server, uint32_t last) {
  const auto seq = decode_seq(server.binary_messages());
  return !seq.empty() && seq.back() == last;
}

size_t live_connection(const WsTestServer& server) {
  const auto recs = server.records();
  for (size_t i = recs.size(); i-- > 0;)
    if (recs[i].upgraded && !recs[i].ended) return i;
  return SIZE_MAX;
}

StartOptions quiet_options() {
  StartOptions o;
  o.timings = fast_timings();
  o.timings.keepalive_silence = 10s;  // no keep-alive comes between the chunks
  return o;
}

TEST(TaskClock, EachConnectionTellsWhereItsFirstAudioStandsAcrossDropsAndReplays) {
  test::TempHome home;
  WsTestServer server;
  Lines lines;
  feed_placed(SpeakerTag::Others, 1, 10);  // the pre-roll
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), quiet_options()));
  uint32_t next = 11;
  for (int drop = 0; drop < 2; ++drop) {
    ASSERT_TRUE(server.wait_for([&] { return live_connection(server) != SIZE_MAX; }));
    feed_placed(SpeakerTag::Others, next, next + 49);
    next += 50;
    ASSERT_TRUE(server.wait_for([&] { return received_through(server, next - 1); })) << "drop " << drop;
    server.reset(live_connection(server));
    // The outage's audio: first into the outbox, then the queue; both reach the next task.
    feed_placed(SpeakerTag::Others, next, next + 149, 2ms);
    next += 150;
  }
  ASSERT_TRUE(server.wait_for([&] { return received_through(server, next - 1); }, 20s));
  expect_exact(decode_seq(server.binary_messages()), 1, next - 1);

  // One notice per connection that got audio: its task time 0 is where its first chunk stands.
  std::vector<std::string> want;
  for (const auto& rec : server.records()) {
    const auto seq = decode_seq(binary_of(rec));
    if (!seq.empty()) want.push_back(clock_notice(0, place(seq.front()) / 16));
  }
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(lines.clock_notices(), want);
  // The replayed audio is placed where it was captured, not where it was sent.
  EXPECT_EQ(want[1], clock_notice(0, place(61) / 16));
}

TEST(TaskClock, AudioThatStopsFollowingOnTheClockIsToldAgain) {
  WsTestServer server;
  Lines lines;
  StartOptions o = quiet_options();
  o.timings.keepalive_silence = 200ms;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), o));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  feed_placed(SpeakerTag::SelfSpeaker, 1, 10);
  // A capture restart: the next audio stands a second later on the clock.
  const uint64_t jump = 16'000;
  for (uint32_t i = 11; i <= 15; ++i) feed_audio(SpeakerTag::SelfSpeaker, seq_chunk(i), place(i) + jump);
  ASSERT_TRUE(server.wait_for([&] { return received_through(server, 15); }));
  // Silence: keep-alives go out, and the service counts them as audio.
  ASSERT_TRUE(server.wait_for([&] {
    for (const auto& m : server.binary_messages())
      if (is_keepalive(m)) return true;
    return false;
  }));
  feed_audio(SpeakerTag::SelfSpeaker, seq_chunk(16), place(16) + jump);
  ASSERT_TRUE(server.wait_for([&] { return received_through(server, 16); }));

  size_t keepalives = 0;
  for (const auto& m : binary_of(server.record(0))) {
    if (is_keepalive(m)) ++keepalives;
    if (!is_keepalive(m) && decode_seq({m}).front() == 16) break;
  }
  ASSERT_GT(keepalives, 0u);
  EXPECT_EQ(lines.clock_notices(),
            (std::vector<std::string>{clock_notice(0, place(1) / 16), clock_notice(200, (place(11) + jump) / 16),
                                      clock_notice(300 + 100 * keepalives, (place(16) + jump) / 16)}));
}

TEST(TaskClock, RowsOfAnEarlierSessionComeBeforeTheFirstPlacedAudio) {
  test::TempHome home;
  storage::Storage* store = storage::ensure();
  ASSERT_NE(store, nullptr);
  for (uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(store->enqueue_audio("others", seq_chunk(i)));
  feed_placed(SpeakerTag::Others, 6, 10);
  WsTestServer server;
  Lines lines;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), quiet_options()));
  ASSERT_TRUE(server.wait_for([&] { return received_through(server, 10); }));
  EXPECT_EQ(decode_seq(server.binary_messages()), iota_seq(1, 10));
  // The earlier rows' place is unknown: the task's line is told from the first audio of this one.
  EXPECT_EQ(lines.clock_notices(), (std::vector<std::string>{clock_notice(100, place(6) / 16)}));
}

}  // namespace
}  // namespace orvelle::stream::testing
