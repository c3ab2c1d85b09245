/*
 * Exercises two tables of the store through its public calls: the segments that divide a session,
 * and the queue of audio chunks held per channel. Each test works on the store from the shared
 * fixture, mostly writing through store calls and reading the rows back. Steps within a test build
 * on each other, since later expectations count on ids, numbers and rows left by earlier ones. Raw
 * SQL on the same database file is used where the store's calls give no way to set or see a value.
 */
#include "store_fixtures.h"
#include "store_fixture.h"

namespace orvelle::storage {
namespace {

using SegmentsTest = StoreTest;
using OutboxTest = StoreTest;

// Keeps the order list_segments returns, so comparing the result checks the order as well as the
// numbers.
std::vector<int64_t> seqs(Storage& s, int64_t session) {
  std::vector<int64_t> out;
  for (auto& r : must(s.list_segments(session))) out.push_back(r.seq);
  return out;
}

TEST_F(SegmentsTest, NumberingCloseAndSummaries) {
  // Eight sessions make ids 7 and 8 exist; create_segment refuses an id that has no session.
  for (int i = 0; i < 8; ++i) must(store_->begin_session("session"));
  const int64_t s1 = must(store_->create_segment(7, "intro", 0));
  const int64_t s2 = must(store_->create_segment(7, "body", 1000));
  const int64_t s3 = must(store_->create_segment(7, "end", 2000));
  EXPECT_EQ(seqs(*store_, 7), (std::vector<int64_t>{1, 2, 3}));
  // Row ids run on across sessions while numbers restart in each one: this row's id follows s3,
  // yet its number is 1.
  EXPECT_EQ(must(store_->create_segment(8, "other session", 0)), s3 + 1);
  EXPECT_EQ(seqs(*store_, 8), (std::vector<int64_t>{1}));

  // Deleting the last number frees it; deleting a middle one leaves a gap.
  ASSERT_OK(store_->delete_segment(s3));
  must(store_->create_segment(7, "end again", 2000));
  EXPECT_EQ(seqs(*store_, 7), (std::vector<int64_t>{1, 2, 3}));
  ASSERT_OK(store_->delete_segment(s2));
  // The next number is the highest one left plus one: with 1 and 3 remaining it is 4, and the free
  // 2 is not reused.
  must(store_->create_segment(7, "after gap", 3000));
  EXPECT_EQ(seqs(*store_, 7), (std::vector<int64_t>{1, 3, 4}));

  ASSERT_OK(store_->close_segments(7, 5000));
  ASSERT_OK(store_->close_segments(7, 9000));  // nothing open any more
  must(store_->create_segment(7, "reopened", 6000));
  auto rows = must(store_->list_segments(7));
  ASSERT_EQ(rows.size(), 4u);
  // Still 5000, so the second close did not overwrite ends that were already set.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].end_ms, 5000);
  EXPECT_FALSE(rows[3].end_ms);

  ASSERT_OK(store_->rename_segment(s1, "开场"));
  ASSERT_OK(store_->save_segment_summary(s1, "first", 100));
  ASSERT_OK(store_->save_segment_summary(s1, "second", 200));
  rows = must(store_->list_segments(7));
  EXPECT_EQ(rows[0].title, "开场");
  EXPECT_EQ(rows[0].summary, "second");
  EXPECT_EQ(rows[0].summarized_upto, 200);
  // Row 1 is now "end again", because "body" was deleted. A segment without a summary reads as
  // empty text and position 0.
  EXPECT_EQ(rows[1].summary, "");
  EXPECT_EQ(rows[1].summarized_upto, 0);
  EXPECT_EQ(rows[1].session_id, 7);
  EXPECT_EQ(rows[1].start_ms, 2000);

  // Unknown ids are no error here: the list is empty, and renaming or summarizing succeeds, unlike
  // create_segment, which fails.
  EXPECT_TRUE(must(store_->list_segments(12345)).empty());
  ASSERT_OK(store_->rename_segment(12345, "x"));
  ASSERT_OK(store_->save_segment_summary(12345, "x", 1));
}

// No orphan segment: a session never begun, or deleted, takes none.
TEST_F(SegmentsTest, ASessionThatIsNotThereGetsNoSegment) {
  const int64_t kept = must(store_->begin_session("kept"));
  const int64_t gone = must(store_->begin_session("gone"));
  must(store_->create_segment(gone, "before the delete", 0));
  ASSERT_OK(store_->delete_session(gone));
  for (int64_t id : {gone, int64_t{12345}, int64_t{0}}) {
    auto refused = store_->create_segment(id, "orphan", 0);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message(), "no session with id " + std::to_string(id));
  }
  // This also covers the segment made before the delete: deleting a session must take its segments
  // along.
  EXPECT_EQ(test::query_column(db_path(), "SELECT COUNT(*) FROM segments WHERE session_id <> " + std::to_string(kept)),
            std::vector<std::string>{"0"});
  EXPECT_EQ(must(store_->list_segments(kept)).size(), 0u);
  EXPECT_GT(must(store_->create_segment(kept, "fine", 0)), 0);
}

TEST_F(OutboxTest, QueuesPerChannelInOrder) {
  for (int i = 0; i < 1500; ++i) {
    // The index is stored low byte first, so every chunk differs: 1000 becomes E8 03. A single
    // byte would repeat after 256 chunks and could hide a wrong order.
    const uint8_t b[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    ASSERT_OK(store_->enqueue_audio("others", b));
  }
  for (int i = 0; i < 10; ++i) ASSERT_OK(store_->enqueue_audio("self", std::vector<uint8_t>(3200, 7)));
  EXPECT_EQ(must(store_->pending_audio_count("self")), 10);
  EXPECT_EQ(must(store_->pending_audio_count("others")), 1500);

  auto batch = must(store_->pending_audio("others", 1000));
  ASSERT_EQ(batch.size(), 1000u);
  for (size_t i = 0; i < batch.size(); ++i) {
    ASSERT_EQ(batch[i].second, (std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}));
    if (i > 0) {
      ASSERT_GT(batch[i].first, batch[i - 1].first);
    }
  }
  // A chunk queued after the read survives the deletion of the ids read.
  const int64_t late = must(store_->enqueue_audio("others", std::vector<uint8_t>{0xAA}));
  std::vector<int64_t> ids;
  for (auto& [id, _] : batch) ids.push_back(id);
  ASSERT_OK(store_->delete_audio(ids));
  ASSERT_OK(store_->delete_audio(ids));  // ids without rows
  // An empty list must delete nothing; the count below would show it if it cleared the queue.
  ASSERT_OK(store_->delete_audio({}));
  // 1500 queued, less the 1000 read and deleted, plus the late one.
  EXPECT_EQ(must(store_->pending_audio_count("others")), 501);
  auto rest = must(store_->pending_audio("others", 1000));
  ASSERT_EQ(rest.size(), 501u);
  EXPECT_EQ(rest.back().first, late);
  EXPECT_EQ(must(store_->pending_audio_count("self")), 10);
  EXPECT_EQ(must(store_->pending_audio("self", 3)).size(), 3u);
}

// Rows of one channel queued before a time go; the other channel's and newer rows stay.
TEST_F(OutboxTest, DiscardsOnlyTheChannelsRowsQueuedBeforeTheTime) {
  // Inserted directly because enqueue_audio takes no time. The values sit around the limit of 200:
  // 199 goes, 200 itself stays.
  test::run_sql(db_path(),
                "INSERT INTO audio_outbox(source, data, created_at) VALUES ('self', X'01', 100), ('self', X'02', 199),"
                " ('self', X'03', 200), ('others', X'04', 100);");
  const int64_t fresh = must(store_->enqueue_audio("self", std::vector<uint8_t>{0x05}));
  EXPECT_EQ(must(store_->discard_audio_before("self", 200)), 2);
  const auto left = must(store_->pending_audio("self", 10));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].second, std::vector<uint8_t>{0x03});
  EXPECT_EQ(left[1].first, fresh);
  EXPECT_EQ(must(store_->pending_audio_count("others")), 1);
  // The return value is the number of rows removed, so repeating the call gives 0.
  EXPECT_EQ(must(store_->discard_audio_before("self", 200)), 0);
}

}  // namespace
}  // namespace orvelle::storage
