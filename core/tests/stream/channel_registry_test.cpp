// The channel registry: generations, pre-roll, setup/feed ordering, teardown and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "stream/channel_registry.h"

namespace orvelle::stream {
namespace {

// Drives the channel registry through free functions whose state is shared by the whole process.
// Feeding adds a chunk to the tag's pre-roll and, once a session has claimed the tag, to that
// session's queue. Setup returns a claim with a generation and two receivers, the saved pre-roll
// queued first. Teardown acts only on the current generation, while a stop queues a request and
// drops the pre-roll. The tests that set up sessions in a loop tear down and stop after each
// round, because this state outlasts it.
std::vector<AudioChunk> take_all(AudioReceiver& rx) {
  std::vector<AudioChunk> out;
  AudioChunk c;
  while (rx.try_take(c) == AudioReceiver::Take::Item) out.push_back(std::move(c));
  return out;
}

std::vector<uint8_t> bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // 31 is odd, so 256 bytes in a row hold each value once before the pattern repeats. A 3200-byte
  // piece is 12.5 periods long, so two neighbouring pieces differ and swapping them shows.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + seed) & 0xFF);
  return v;
}

TEST(Registry, GenerationsCountAcrossChannelsFromOne) {
  auto a = setup_channels(SpeakerTag::SelfSpeaker);
  auto b = setup_channels(SpeakerTag::Others);
  auto c = setup_channels(SpeakerTag::SelfSpeaker);
  // Both tags draw from one counter, so the second SelfSpeaker claim gets 3 and not 2. The exact
  // values need a process in which nothing has called setup before.
  EXPECT_EQ(a.generation, 1u);
  EXPECT_EQ(b.generation, 2u);
  EXPECT_EQ(c.generation, 3u);
  EXPECT_EQ(current_generation(SpeakerTag::SelfSpeaker), 3u);
  EXPECT_EQ(current_generation(SpeakerTag::Others), 2u);
}

TEST(Registry, PrerollIsQueuedFirstInPiecesOfAtMost3200Bytes) {
  struct Case {
    size_t preroll;
    std::vector<size_t> pieces;
  };
  // 10000 bytes are three full pieces and a rest of 400; 96000 is the whole pre-roll, 30 full
  // pieces. With 0 the live chunk is the only item.
  const Case cases[] = {
      {0, {}},
      {400, {400}},
      {3200, {3200}},
      {10000, {3200, 3200, 3200, 400}},
      {96000, std::vector<size_t>(30, 3200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preroll);
    const auto fed = bytes(c.preroll, 7);
    if (!fed.empty()) feed_audio(SpeakerTag::Others, fed);
    auto claim = setup_channels(SpeakerTag::Others);
    feed_audio(SpeakerTag::Others, {1, 2, 3});  // a live chunk follows the pre-roll
    auto got = take_all(claim.audio);
    ASSERT_EQ(got.size(), c.pieces.size() + 1);
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(got[i].bytes.size(), c.pieces[i]);
      joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
      // The pieces keep their places on the clock: one after the other, up to the live chunk.
      EXPECT_EQ(got[i].at + got[i].samples(), i + 1 < c.pieces.size() ? got[i + 1].at : got.back().at);
    }
    EXPECT_EQ(joined, fed);
    EXPECT_EQ(got.back().bytes, (std::vector<uint8_t>{1, 2, 3}));
    // The pre-roll starts again from the live chunk.
    EXPECT_EQ(preroll_snapshot(SpeakerTag::Others), (std::vector<uint8_t>{1, 2, 3}));
    teardown_channels(SpeakerTag::Others, claim.generation);
    stop(SpeakerTag::Others);  // drops the pre-roll for the next case
  }
}

TEST(Registry, PrerollKeepsTheNewest96000Bytes) {
  // Long enough for the spent bytes to be dropped several times.
  std::vector<uint8_t> all;
  for (uint32_t i = 0; i < 150; ++i) {
    auto chunk = bytes(4000, i);
    all.insert(all.end(), chunk.begin(), chunk.end());
    feed_audio(SpeakerTag::SelfSpeaker, chunk);
    // The 24th chunk brings the total to exactly 96000. At the 25th it is 100000, so the snapshot
    // must start 4000 bytes in, one chunk later.
    const size_t expect = std::min<size_t>(all.size(), kPrerollBytes);
    ASSERT_EQ(preroll_snapshot(SpeakerTag::SelfSpeaker),
              std::vector<uint8_t>(all.end() - static_cast<ptrdiff_t>(expect), all.end()))
        << "chunk " << i + 1;
  }

  const auto big = bytes(100000, 3);
  feed_audio(SpeakerTag::SelfSpeaker, big);
  EXPECT_EQ(preroll_snapshot(SpeakerTag::SelfSpeaker), std::vector<uint8_t>(big.end() - 96000, big.end()));
}

// Capture keeps feeding while a start claims the channel: what the session receives is one
// unbroken run of the captured bytes, ending with the last chunk, nothing twice.
TEST(Registry, ChunksFedDuringSetupAreQueuedOnceAndInOrder) {
  constexpr uint32_t kChunks = 400;
  constexpr size_t kChunk = 320;
  for (int round = 0; round < 30; ++round) {
    std::atomic<uint32_t> fed{0};
    std::thread feeder([&] {
      for (uint32_t i = 1; i <= kChunks; ++i) {
        std::vector<uint8_t> c(kChunk);
        // The number fills all 80 words of the chunk. Pre-roll arrives in pieces of up to ten
        // chunks, so the check below cuts the joined bytes every 320 and reads the first word.
        for (size_t k = 0; k < kChunk; k += 4) std::memcpy(c.data() + k, &i, 4);
        feed_audio(SpeakerTag::SelfSpeaker, std::move(c));
        fed = i;
      }
    });
    while (fed.load() < 100 + static_cast<uint32_t>(round) * 5) std::this_thread::yield();
    auto claim = setup_channels(SpeakerTag::SelfSpeaker);
    feeder.join();

    std::vector<uint8_t> got;
    for (auto& c : take_all(claim.audio)) got.insert(got.end(), c.bytes.begin(), c.bytes.end());
    // The run need not start at 1: the pre-roll holds 300 chunks of 320 bytes, so a claim made
    // after more than that finds the first ones gone. Trimming at 96000 bytes still leaves whole
    // chunks.
    ASSERT_EQ(got.size() % kChunk, 0u);
    std::vector<uint32_t> seq;
    for (size_t at = 0; at < got.size(); at += kChunk) {
      uint32_t v;
      std::memcpy(&v, got.data() + at, 4);
      seq.push_back(v);
    }
    ASSERT_FALSE(seq.empty());
    EXPECT_EQ(seq.back(), kChunks) << "round " << round;
    for (size_t i = 1; i < seq.size(); ++i) ASSERT_EQ(seq[i], seq[i - 1] + 1) << "round " << round << " at " << i;
    teardown_channels(SpeakerTag::SelfSpeaker, claim.generation);
    // Without this the tail of one round could precede chunk 1 of the next and break the run.
    stop(SpeakerTag::SelfSpeaker);
  }
}

TEST(Registry, ANewerSetupClosesTheOlderQueuesAndSurvivesItsTeardown) {
  auto old_claim = setup_channels(SpeakerTag::Others);
  auto new_claim = setup_channels(SpeakerTag::Others);
  AudioChunk c;
  StopRequest r;
  // Closed, not Empty, is how the holder of the older claim learns that it was replaced.
  EXPECT_EQ(old_claim.audio.try_take(c), AudioReceiver::Take::Closed);
  EXPECT_EQ(old_claim.stop.try_take(r), StopReceiver::Take::Closed);

  // The late teardown carries a stale generation, so the newer session's entry and both of its
  // queues must go on working.
  teardown_channels(SpeakerTag::Others, old_claim.generation);
  EXPECT_EQ(current_generation(SpeakerTag::Others), new_claim.generation);
  feed_audio(SpeakerTag::Others, {9});
  EXPECT_EQ(new_claim.audio.try_take(c), AudioReceiver::Take::Item);
  stop(SpeakerTag::Others);
  EXPECT_EQ(new_claim.stop.try_take(r), StopReceiver::Take::Item);

  teardown_channels(SpeakerTag::Others, new_claim.generation);
  EXPECT_EQ(current_generation(SpeakerTag::Others), 0u);
  EXPECT_EQ(new_claim.audio.try_take(c), AudioReceiver::Take::Closed);
  EXPECT_EQ(new_claim.stop.try_take(r), StopReceiver::Take::Closed);
}

// Both orders must end the same. If the teardown wins, the new setup finds no entry; if the setup
// wins, the teardown's generation is already out of date and it does nothing.
TEST(Registry, TeardownRacingANewSetupNeverRemovesTheNewerSession) {
  for (int round = 0; round < 200; ++round) {
    auto first = setup_channels(SpeakerTag::SelfSpeaker);
    ChannelClaim second;
    std::thread starter([&] { second = setup_channels(SpeakerTag::SelfSpeaker); });
    teardown_channels(SpeakerTag::SelfSpeaker, first.generation);
    starter.join();
    ASSERT_EQ(current_generation(SpeakerTag::SelfSpeaker), second.generation) << "round " << round;
    feed_audio(SpeakerTag::SelfSpeaker, {1});
    AudioChunk c;
    ASSERT_EQ(second.audio.try_take(c), AudioReceiver::Take::Item) << "round " << round;
    teardown_channels(SpeakerTag::SelfSpeaker, second.generation);
    stop(SpeakerTag::SelfSpeaker);
  }
}

TEST(Registry, TeardownOfAStrangerGenerationTouchesNothing) {
  teardown_channels(SpeakerTag::Others, 0);
  teardown_channels(SpeakerTag::Others, 42);  // never had a session
  auto claim = setup_channels(SpeakerTag::Others);
  // A generation above the current one must not match either. The comparison has to be for
  // equality; accepting anything from the current one upwards would remove this session.
  teardown_channels(SpeakerTag::Others, claim.generation + 1);
  EXPECT_EQ(current_generation(SpeakerTag::Others), claim.generation);
}

TEST(Registry, StopsQueueRequestsAndDropPrerolls) {
  // Without a session a stop only drops the pre-roll.
  feed_audio(SpeakerTag::SelfSpeaker, {1, 2});
  stop(SpeakerTag::SelfSpeaker);
  EXPECT_TRUE(preroll_snapshot(SpeakerTag::SelfSpeaker).empty());

  auto self = setup_channels(SpeakerTag::SelfSpeaker);
  auto others = setup_channels(SpeakerTag::Others);
  stop(SpeakerTag::SelfSpeaker);
  stop(SpeakerTag::SelfSpeaker);
  StopRequest r;
  // Stops are not merged: two calls leave two requests, and the third take finds the queue empty
  // but still open.
  EXPECT_EQ(self.stop.try_take(r), StopReceiver::Take::Item);
  EXPECT_EQ(self.stop.try_take(r), StopReceiver::Take::Item);
  EXPECT_EQ(self.stop.try_take(r), StopReceiver::Take::Empty);
  EXPECT_EQ(current_generation(SpeakerTag::SelfSpeaker), self.generation);  // entries stay

  feed_audio(SpeakerTag::SelfSpeaker, {1});
  feed_audio(SpeakerTag::Others, {2});
  stop_all();
  EXPECT_TRUE(preroll_snapshot(SpeakerTag::SelfSpeaker).empty());
  EXPECT_TRUE(preroll_snapshot(SpeakerTag::Others).empty());
  EXPECT_EQ(self.stop.try_take(r), StopReceiver::Take::Item);
  EXPECT_EQ(others.stop.try_take(r), StopReceiver::Take::Item);
}

TEST(Registry, FeedingAfterTheSessionLetGoDropsSilently) {
  auto claim = setup_channels(SpeakerTag::Others);
  // The receiver closes its end but no teardown runs, so the registry still has the entry. The
  // feed must cope with the closed queue and still record the bytes in the pre-roll.
  claim.audio.close();
  feed_audio(SpeakerTag::Others, {5, 6});
  EXPECT_EQ(preroll_snapshot(SpeakerTag::Others), (std::vector<uint8_t>{5, 6}));
}

}  // namespace
}  // namespace orvelle::stream
