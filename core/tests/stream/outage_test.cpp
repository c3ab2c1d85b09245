// Audio through outages: the outbox takes the first moments of a drop and is replayed first,
// then the queued audio; nothing is lost, doubled or reordered.
#include <fstream>
#include <future>
#include <thread>

#include "api/register.h"
#include "support/stream_fixture.h"
#include "storage/storage.h"
#include "support/temp_home.h"

namespace orvelle::stream::testing {
namespace {

// Streams numbered chunks to a test server whose connection is cut on purpose, then checks the
// numbers that arrived over all its connections. The shared scenario takes the start as a callback
// and repeats live audio, cut and offline audio, so it serves both a direct start and the bridge's
// dispatch. The other tests put rows in the store beforehand or make the store impossible to open.
// The steps wait on what the server has recorded, since the session works at its own pace.
size_t last_upgraded(const WsTestServer& server) {
  const auto recs = server.records();
  for (size_t i = recs.size(); i-- > 0;) {
    if (recs[i].upgraded && !recs[i].ended) return i;
  }
  return SIZE_MAX;
}

// Looks at the last number only, which is enough for a wait condition; gaps and repeats are left
// to the exact comparison afterwards.
bool received_through(const WsTestServer& server, uint32_t last) {
  const auto seq = decode_seq(server.binary_messages());
  return !seq.empty() && seq.back() == last;
}

// Drops the live connection `drops` times while audio keeps coming, and checks the bytes.
void run_outages(WsTestServer& server, SpeakerTag tag, const std::function<void()>& start_it, int drops) {
  feed_range(tag, 1, 10);  // pre-roll
  start_it();
  uint32_t next = 11;
  for (int d = 0; d < drops; ++d) {
    ASSERT_TRUE(server.wait_for([&] { return last_upgraded(server) != SIZE_MAX; }));
    feed_range(tag, next, next + 99);
    next += 100;
    // The cut comes only when the server has everything fed so far. A reset with chunks still on
    // their way could lose them, and the final comparison would then fail.
    ASSERT_TRUE(server.wait_for([&] { return received_through(server, next - 1); })) << "drop " << d;
    server.reset(last_upgraded(server));
    // Audio goes on during the outage: first to the outbox, then into the queue.
    feed_range(tag, next, next + 149, 2ms);
    next += 150;
  }
  // Three drops end at chunk 760: 10 of pre-roll, then 100 live and 150 offline for each drop.
  ASSERT_TRUE(server.wait_for([&] { return received_through(server, next - 1); }, 20s));
  expect_exact(decode_seq(server.binary_messages()), 1, next - 1);
  ASSERT_NE(storage::current(), nullptr);
  EXPECT_EQ(*storage::current()->pending_audio_count(tag_text(tag)), 0);
}

TEST(Outage, EveryByteArrivesOnceAndInOrderAcrossDrops) {
  test::TempHome home;
  WsTestServer server;
  Lines lines;
  StartOptions o;
  o.timings = fast_timings();
  ::testing::internal::CaptureStderr();
  run_outages(server, SpeakerTag::Others,
              [&] { ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), o)); }, 3);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines.all().size(), 3u);
  for (const auto& l : lines.all()) EXPECT_EQ(l.rfind("[stream] reconnecting\u2026 (", 0), 0u) << l;
  EXPECT_NE(err.find("[stream:others] replayed "), std::string::npos) << err;
}

// The same through the bridge's dispatch, as the interface starts a session (product timings).
TEST(Outage, BridgeStartedSessionDeliversEveryByteThroughADrop) {
  test::TempHome home;
  WsTestServer server;
  Lines lines;
  run_outages(
      server, SpeakerTag::SelfSpeaker,
      [&] {
        // Shared with the reply callback, which may still hold it after this lambda returns. A
        // failure gets a prefix so that it can't pass for the "null" of success.
        auto reply = std::make_shared<std::promise<std::string>>();
        api::dispatch("api::stream::start_streaming",
                         nlohmann::json::array({server.url(), "tok", "selfSpeaker"}).dump().c_str(),
                         [reply](const bridge::Outcome& out) { reply->set_value(out.ok ? out.text : "error: " + out.text); },
                         lines.event_sink());
        EXPECT_EQ(reply->get_future().get(), "null");
      },
      1);
  EXPECT_EQ(server.record(0).authorization, "Token tok");
  lines.release();
  api::dispatch("api::stream::stop_streaming", R"(["selfSpeaker"])", [](const bridge::Outcome&) {}, nullptr);
  ASSERT_TRUE(lines.wait_end());
}

TEST(Outage, RowsLeftFromAnEarlierSessionGoBeforeThePreroll) {
  test::TempHome home;
  storage::Storage* store = storage::ensure();
  ASSERT_NE(store, nullptr);
  // Chunks 1 to 5 wait in the outbox, 6 to 10 in the pre-roll, and 11 to 20 come live; the server
  // must see them in that order.
  for (uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(store->enqueue_audio("self", seq_chunk(i)));
  ASSERT_TRUE(store->enqueue_audio("others", seq_chunk(999)));  // another channel's row stays
  feed_range(SpeakerTag::SelfSpeaker, 6, 10);

  WsTestServer server;
  Lines lines;
  StartOptions o;
  o.timings = fast_timings();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), o));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  feed_range(SpeakerTag::SelfSpeaker, 11, 20);
  ASSERT_TRUE(server.wait_for([&] { return received_through(server, 20); }));
  EXPECT_EQ(decode_seq(server.binary_messages()), iota_seq(1, 20));
  EXPECT_EQ(*store->pending_audio_count("self"), 0);
  EXPECT_EQ(*store->pending_audio_count("others"), 1);
  stream::stop(SpeakerTag::SelfSpeaker);
  lines.release();
  ASSERT_TRUE(lines.wait_end());
  // Only the five outbox rows count as replayed, not the five chunks of pre-roll.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[stream:self] replayed 5 queued chunks\n"),
            std::string::npos);
}

TEST(Outage, WithoutAStoreTheOfflineAudioIsDroppedAndStreamingGoesOn) {
  // HOME points at a file, so the store cannot be opened.
  test::TempHome home;
  // The store's path runs through a regular file, blocked/orvelle.db, so no database can be
  // created there.
  const auto blocker = home.path() / "blocked";
  { std::ofstream(blocker) << "x"; }
  setenv("ORVELLE_DB", (blocker / "orvelle.db").c_str(), 1);
  WsTestServer server;
  Lines lines;
  StartOptions o;
  o.timings = fast_timings();
  // Feeding 20 chunks 1 ms apart takes some 20 ms, well within this period.
  o.timings.offline_period = 400ms;
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), o));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  EXPECT_EQ(storage::current(), nullptr);
  server.reset(0);
  // The reconnect line shows that the session has noticed the cut; chunks fed earlier could still
  // go to the old connection.
  ASSERT_TRUE(server.wait_for([&] { return !lines.all().empty(); }));
  feed_range(SpeakerTag::Others, 1, 20, 1ms);  // lands in the offline period: dropped
  ASSERT_TRUE(server.wait_for([&] { return server.record(1).upgraded; }));
  feed_range(SpeakerTag::Others, 21, 25);
  ASSERT_TRUE(server.wait_for([&] { return received_through(server, 25); }));
  const auto seq = decode_seq(server.binary_messages());
  ASSERT_GE(seq.size(), 5u);
  // Some of the first 20 must be missing, but how many depends on timing. The last five, fed after
  // the reconnect, must all be there in order.
  EXPECT_LT(seq.size(), 25u);
  EXPECT_EQ(std::vector<uint32_t>(seq.end() - 5, seq.end()), iota_seq(21, 25));
  unsetenv("ORVELLE_DB");
}

}  // namespace
}  // namespace orvelle::stream::testing
