// The outbox after an outage: however many rows it holds, all of them reach the service first,
// once and in the order they were captured; rows of an earlier meeting never do.
#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "common/clock.h"
#include "storage/store_fixtures.h"
#include "storage/storage.h"
#include "support/stream_fixture.h"

namespace orvelle::stream::testing {
namespace {

// The sequence number of the newest numbered chunk that reached the server, whatever its size.
class Newest {
 public:
  explicit Newest(WsTestServer& server) {
    server.on_binary([this](size_t, const std::string& m) {
      if (m.size() < 4 || is_keepalive(m)) return;
      uint32_t v = 0;
      std::memcpy(&v, m.data(), 4);
      seq_ = v;
    });
  }
  uint32_t get() const { return seq_; }

 private:
  std::atomic<uint32_t> seq_{0};
};

size_t live_connection(const WsTestServer& server) {
  const auto recs = server.records();
  for (size_t i = recs.size(); i-- > 0;) {
    if (recs[i].upgraded && !recs[i].ended) return i;
  }
  return SIZE_MAX;
}

std::vector<std::string> binaries_of(const test::WsConnectionRecord& rec) {
  std::vector<std::string> out;
  for (const auto& m : rec.messages) {
    if (!m.text) out.push_back(m.data);
  }
  return out;
}

// The numbers of the "replayed N queued chunks" lines of `key`, in order.
std::vector<int64_t> replayed_counts(const std::string& err, const std::string& key) {
  std::vector<int64_t> out;
  const std::regex line("\\[stream:" + key + "\\] replayed ([0-9]+) queued chunks\n");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoll((*it)[1]));
  }
  return out;
}

// The shared store with no rows of either channel left by an earlier test.
storage::Storage& empty_store() {
  storage::Storage* store = storage::ensure();
  if (store == nullptr) throw std::runtime_error("the store cannot be opened");
  for (SpeakerTag t : kAllTags) (void)store->discard_audio_before(tag_text(t), INT64_MAX);
  return *store;
}

int64_t pending(storage::Storage& store, SpeakerTag tag) { return store.pending_audio_count(tag_text(tag)).value(); }

std::string sql_blob(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "X'";
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + "'";
}

TEST(OutboxReplay, ALongOutageReachesTheServiceWholeOnceAndInOrder) {
  storage::Storage& store = empty_store();
  stream::stop(SpeakerTag::Others);  // no pre-roll of an earlier test
  WsTestServer server;
  Newest newest(server);
  Lines lines;
  StartOptions o;
  o.timings = fast_timings();

  feed_range(SpeakerTag::Others, 1, 10);  // pre-roll
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::Others, lines.sink(), o));
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  feed_range(SpeakerTag::Others, 11, 100);
  ASSERT_TRUE(server.wait_for([&] { return newest.get() == 100; }));

  // The service goes away; the offline periods take the next several thousand chunks.
  server.set_mode(WsTestServer::Mode::Refuse);
  server.reset(0);
  ASSERT_TRUE(server.wait_for([&] { return !lines.all().empty(); }));
  feed_range(SpeakerTag::Others, 101, 5100, 0us);
  ASSERT_TRUE(server.wait_for([&] { return pending(store, SpeakerTag::Others) == 5000; }, 30s));

  // Back: chunks captured meanwhile and after the reconnect follow the outbox.
  ::testing::internal::CaptureStderr();
  feed_range(SpeakerTag::Others, 5101, 5150, 0us);
  server.set_mode(WsTestServer::Mode::Accept);
  ASSERT_TRUE(server.wait_for([&] { return live_connection(server) != SIZE_MAX; }));
  feed_range(SpeakerTag::Others, 5151, 5200);
  const bool all_there = server.wait_for([&] { return newest.get() == 5200; }, 30s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all_there) << "newest chunk " << newest.get();

  expect_exact(decode_seq(server.binary_messages()), 1, 5200);
  EXPECT_EQ(pending(store, SpeakerTag::Others), 0);
  const auto replayed = replayed_counts(err, "others");
  ASSERT_EQ(replayed.size(), 1u) << "one line for the whole replay: " << err;
  EXPECT_GE(replayed[0], 5000);
  EXPECT_LE(replayed[0], 5050);
  for (const auto& l : lines.all()) EXPECT_EQ(l.rfind("[stream] reconnecting\u2026 (", 0), 0u) << l;
}

// A send that fails in the middle of the replay: what was sent is gone from the outbox, the
// rest waits for the next connection and arrives there first, in order.
TEST(OutboxReplay, ASendFailureHalfWayThroughARoundLeavesTheRestInOrder) {
  constexpr uint32_t kRows = 5000;
  constexpr size_t kBytes = 3200;
  constexpr size_t kCutAt = 1500;
  storage::Storage& store = empty_store();
  stream::stop(SpeakerTag::SelfSpeaker);
  for (uint32_t i = 1; i <= kRows; ++i) ASSERT_TRUE(store.enqueue_audio("self", seq_chunk(i, kBytes)));

  // A small receive buffer keeps the client from getting the whole outbox on its way before
  // the reset, so its sends fail while rows are left.
  WsTestServer::Options so;
  so.receive_buffer_bytes = 64 * 1024;
  WsTestServer server(so);
  server.reset_after(0, kCutAt);
  Newest newest(server);
  Lines lines;
  StartOptions o;
  o.timings = fast_timings();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, lines.sink(), o));
  const bool replayed_all = server.wait_for([&] { return pending(store, SpeakerTag::SelfSpeaker) == 0; }, 30s);
  ASSERT_TRUE(server.wait_for([&] { return live_connection(server) != SIZE_MAX; }));
  feed_range(SpeakerTag::SelfSpeaker, kRows + 1, kRows + 10, 500us, kBytes);
  const bool all_there = server.wait_for([&] { return newest.get() == kRows + 10; }, 30s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replayed_all);
  ASSERT_TRUE(all_there) << "newest chunk " << newest.get();

  const auto replayed = replayed_counts(err, "self");
  ASSERT_EQ(replayed.size(), 2u) << err;
  const auto sent_first = static_cast<uint32_t>(replayed[0]);
  EXPECT_GE(sent_first, kCutAt);
  EXPECT_LT(sent_first, kRows) << "the failure came after the last row";
  EXPECT_EQ(replayed[0] + replayed[1], kRows);
  const size_t second = live_connection(server);
  ASSERT_NE(second, SIZE_MAX);
  expect_exact(decode_seq(binaries_of(server.record(0)), kBytes), 1, kCutAt);
  expect_exact(decode_seq(binaries_of(server.record(second)), kBytes), sent_first + 1, kRows + 10);
  EXPECT_EQ(lines.all().size(), 1u);
}

// Rows queued long before a session started are another meeting's: discarded, never sent. A
// restart within the meeting (stop, 300 ms, start) keeps its rows.
TEST(OutboxReplay, RowsOfAnEarlierMeetingAreDiscardedThoseOfARestartReplayed) {
  storage::Storage& store = empty_store();
  stream::stop(SpeakerTag::SelfSpeaker);
  const int64_t old = now_epoch_ms() - 61'000;
  std::string sql;
  for (uint32_t seq : {901u, 902u, 903u}) {
    sql += "INSERT INTO audio_outbox(source, data, created_at) VALUES ('self', " + sql_blob(seq_chunk(seq)) + ", " +
           std::to_string(old) + ");";
  }
  sql += "INSERT INTO audio_outbox(source, data, created_at) VALUES ('others', " + sql_blob(seq_chunk(904)) + ", " +
         std::to_string(old) + ");";
  test::run_sql(store.path(), sql);

  // The first session runs into an outage and is stopped while the service is away.
  WsTestServer server;
  server.set_mode(WsTestServer::Mode::Refuse);
  Newest newest(server);
  StartOptions o;
  o.timings = fast_timings();
  {
    Lines first;
    ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, first.sink(), o));
    ASSERT_TRUE(first.wait_line(kReconnectConnect));
    feed_range(SpeakerTag::SelfSpeaker, 1, 30, 1ms);
    ASSERT_TRUE(server.wait_for([&] { return pending(store, SpeakerTag::SelfSpeaker) == 33; }));
    stream::stop(SpeakerTag::SelfSpeaker);
    first.release();
    ASSERT_TRUE(first.wait_end());
  }
  std::this_thread::sleep_for(300ms);

  server.set_mode(WsTestServer::Mode::Accept);
  Lines second;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start(server.url(), "", SpeakerTag::SelfSpeaker, second.sink(), o));
  ASSERT_TRUE(server.wait_for([&] { return live_connection(server) != SIZE_MAX; }));
  feed_range(SpeakerTag::SelfSpeaker, 31, 40);
  const bool all_there = server.wait_for([&] { return newest.get() == 40; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all_there) << "newest chunk " << newest.get();

  expect_exact(decode_seq(server.binary_messages()), 1, 40);
  EXPECT_NE(err.find("[stream:self] discarded 3 queued chunks of an earlier meeting\n"), std::string::npos) << err;
  EXPECT_EQ(replayed_counts(err, "self"), std::vector<int64_t>{30});
  EXPECT_EQ(pending(store, SpeakerTag::SelfSpeaker), 0);
  EXPECT_EQ(pending(store, SpeakerTag::Others), 1) << "another channel's rows are its own session's";
  (void)store.discard_audio_before("others", INT64_MAX);
}

}  // namespace
}  // namespace orvelle::stream::testing
