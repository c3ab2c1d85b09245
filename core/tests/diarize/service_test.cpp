// The diarizer service: batching, the thread's loop, range requests, time-outs, reloads.
#include "diarize/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/vector_math.h"
#include "diarize/logmel_embedder.h"
#include "stderr_capture.h"
#include "thread_fixtures.h"
#include "voices.h"

namespace orvelle::diarize {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;

// Drives the diarizer service through its public calls, with embedders, rosters and limits swapped
// in through ThreadDeps. Audio goes from feed through a batch of waiting samples to the diarizer's
// thread, which posts its events into a Collected; range requests flush the waiting samples and
// are answered by the same thread. The service keeps its state by tag for the whole process, so a
// test that starts a diarizer also stops it and waits for the end of its stream. Events compared
// after stop are read after wait_end, because the flush may still add one.
TEST(DiarizerService, FedAudioReachesTheThreadBeforeStop) {
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), logmel_deps()));
  auto audio = tone(680);
  feed_in(audio, 320);  // 30 chunks go out in batches of 1,600; the last 1,280 samples wait
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
  const auto events = c->get();
  // The six full batches cover 9,600 samples, or 600 ms. An end at 680 ms therefore shows that the
  // waiting 1,280 samples (80 ms) were handed over too.
  EXPECT_EQ(times(events), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 680}}))
      << "the waiting samples reach the thread before Stop, whose flush closes the segment";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].speaker_id, "spk-1");
  EXPECT_FALSE(events[0].final);
  EXPECT_FALSE(running(kTag));
}

TEST(DiarizerService, AudioBeforeStartIsDiscardedAndTimeStartsAtZero) {
  feed_in(tone(1000), 1599);  // no diarizer: batches are dropped, 1,599 wait...
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), logmel_deps()));  // ...and the start drops those
  // The quiet lead puts the tone at 200 to 800 ms of the new stream. Samples left over from before
  // the start would shift both times: 160 of them would move the segment by 10 ms.
  auto audio = quiet(200);
  test::append(audio, tone(600));
  test::append(audio, quiet(400));
  feed_in(audio, 800);
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
  EXPECT_EQ(times(c->get()), (std::vector<std::pair<uint64_t, uint64_t>>{{200, 800}}));
}

TEST(DiarizerService, StartingAgainEndsTheOlderThreadWithoutAFlush) {
  auto first = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(first), logmel_deps()));
  feed_in(tone(600), 1600);  // a segment is open
  auto second = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(second), logmel_deps()));
  // No stop was called for the first diarizer, so the end of its stream can only come from its
  // replacement. The wait must come before the check for events, which would otherwise pass while
  // the old thread was still working.
  ASSERT_TRUE(first->wait_end()) << "the older stream ends once its queue is drained";
  EXPECT_TRUE(first->get().empty()) << "no flush, no events";

  // The older diarizer had received 600 ms. If its clock carried over, this tone would be reported
  // at 900 to 1500 ms instead of 300 to 900.
  auto audio = quiet(300);
  test::append(audio, tone(600));
  test::append(audio, quiet(400));
  feed_in(audio, 1600);
  stop(kTag);
  ASSERT_TRUE(second->wait_end());
  EXPECT_EQ(times(second->get()), (std::vector<std::pair<uint64_t, uint64_t>>{{300, 900}}))
      << "the new thread's clock starts at 0";
}

// Capture places its audio on the session clock; a restart of capture leaves a gap. Segments
// and requested stretches keep to that clock, so they meet the transcript's times.
TEST(DiarizerService, TimesKeepToTheSessionClockAcrossAGap) {
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), logmel_deps()));
  constexpr uint64_t kFirst = 16 * 100'000;         // the first stretch begins at 100 s
  // Positions are in samples, 16 to the millisecond. The first stretch lasts 200 + 600 + 400 =
  // 1,200 ms and ends at 101.2 s; 6,200 ms after its start is 106.2 s, which leaves the 5 s gap.
  // The second tone follows 300 ms of quiet and so begins at 106.5 s.
  constexpr uint64_t kSecond = kFirst + 16 * 6'200;  // the second 5 s after the first's end
  auto first = quiet(200);
  test::append(first, tone(600));
  test::append(first, quiet(400));
  auto second = quiet(300);
  test::append(second, tone(600));
  test::append(second, quiet(400));
  // subspan with a fixed count needs that many samples to remain, so both stretches must be
  // multiples of 800: 19,200 samples make 24 chunks and 20,800 make 26. Stretches of other lengths
  // would need the shorter last chunk that feed_in takes.
  for (size_t i = 0; i < first.size(); i += 800) feed(kTag, std::span(first).subspan(i, 800), kFirst + i);
  for (size_t i = 0; i < second.size(); i += 800) feed(kTag, std::span(second).subspan(i, 800), kSecond + i);

  EXPECT_TRUE(identify_range(kTag, 106'500, 107'100)) << "the second tone, asked by its session time";
  EXPECT_FALSE(identify_range(kTag, 102'000, 106'000)) << "the gap holds no audio";
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
  EXPECT_EQ(times(c->get()), (std::vector<std::pair<uint64_t, uint64_t>>{{100'200, 100'800}, {106'500, 107'100}}));
}

// Answers a long stretch with its own samples, so that a range request shows the held audio.
class EchoEmbedder final : public SpeakerEmbedder {
 public:
  std::vector<float> embed(std::span<const float> s) override {
    // The limit is 3 s at 16 samples to the millisecond. Shorter stretches give an empty vector,
    // which the diarizer treats as no embedding, while the 60 s request below gets its samples
    // back for comparison.
    return s.size() > 48000 ? std::vector<float>(s.begin(), s.end()) : std::vector<float>{};
  }
};

TEST(DiarizerService, FlushesFromOtherThreadsKeepTheAudioInOrder) {
  ThreadDeps deps = logmel_deps();
  deps.make_embedder = [] { return std::make_unique<EchoEmbedder>(); };
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), deps));
  // Sample i holds i mod 30000 as its 16-bit value; capture feeds 700 samples at a time while
  // request threads flush what waits.
  constexpr size_t kTotal = 16000 * 60;
  std::vector<float> audio(kTotal);
  // The added half keeps the conversion to 16 bits from landing one too low. For i = 5 the sample
  // is 5.5 / 32767; scaling by 32767 and cutting the fraction gives 5, where a plain 5 / 32767
  // could round to just below 5 and be cut to 4. The largest value, 29,999, stays inside the
  // 16-bit range.
  for (size_t i = 0; i < kTotal; ++i) audio[i] = (static_cast<float>(i % 30000) + 0.5f) / 32767.0f;
  std::atomic<bool> fed{false};
  std::vector<std::thread> flushers;
  for (int t = 0; t < 3; ++t) {
    flushers.emplace_back([&] {
      while (!fed.load()) flush_audio(kTag);
    });
  }
  feed_in(audio, 700);
  fed = true;
  // The flushers use fed by reference and loop until it is set, so they are joined before any
  // assertion can leave the test; destroying a joinable std::thread would end the process.
  for (auto& t : flushers) t.join();
  const auto held = embed_range(kTag, 0, kTotal / 16, 60s);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), kTotal);
  // Mismatches are counted and checked once, so a single misplaced chunk gives one failure with a
  // number instead of a message for each of up to 960,000 samples.
  size_t out_of_order = 0;
  for (size_t i = 0; i < kTotal; ++i) {
    if (static_cast<int>(std::lround((*held)[i] * 32768.0f)) != static_cast<int>(i % 30000)) ++out_of_order;
  }
  EXPECT_EQ(out_of_order, 0u);
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
}

TEST(DiarizerService, RequestsWithoutADiarizerGiveTheirFailureValues) {
  // The start at the end of the first round is what makes the second differ: the same calls then
  // meet a tag whose diarizer has already ended, and must give the same values as before.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(embed_range(kTag, 0, 1000), std::nullopt);
    EXPECT_EQ(identify_range(kTag, 0, 1000), std::nullopt);
    EXPECT_TRUE(take_merges(kTag).empty());
    EXPECT_TRUE(diarize_window(kTag, 0, 1000).empty());
    EXPECT_FALSE(enroll_range(kTag, 0, 1000, "Ann"));
    enroll_live(kTag, "spk-1", "Ann");
    stop(kTag);
    // Second round: after a diarizer has come and gone.
    auto c = std::make_shared<Collected>();
    ASSERT_TRUE(start(kTag, collect(c), logmel_deps()));
    stop(kTag);
    ASSERT_TRUE(c->wait_end());
  }
}

TEST(DiarizerService, RangeRequestsReadTheHeldAudio) {
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), logmel_deps()));
  const auto audio = test::speech(test::kLowVoice, 2000);
  feed_in(audio, 1000);  // the requests flush what waits

  // The held copy is 16-bit: the embedding is of the stored samples.
  auto held = [&](size_t from, size_t to) {
    std::vector<float> out;
    for (size_t i = from; i < to; ++i) {
      // Repeats the storage rounding: clamp, scale by 32767, cut the fraction, divide by 32768. A
      // sample of 0.5 becomes 16383 and reads back as about 0.49997. The comparisons below are
      // exact, so embedding the unrounded samples would not do.
      out.push_back(static_cast<float>(static_cast<int16_t>(std::clamp(audio[i], -1.0f, 1.0f) * 32767.0f)) / 32768.0f);
    }
    return LogMelEmbedder().embed(out);
  };
  EXPECT_EQ(embed_range(kTag, 0, 1000), held(0, 16000));
  EXPECT_EQ(embed_range(kTag, -500, 1000), held(0, 16000)) << "a negative start counts as 0";
  EXPECT_EQ(embed_range(kTag, 1500, 99999), held(24000, 32000)) << "the end is limited to the held audio";
  // The held audio is 2,000 ms long, so a start at 2,000 is already past its last sample. Empty
  // and reversed ranges are refused in the same way.
  EXPECT_EQ(embed_range(kTag, 2000, 3000), std::nullopt);
  EXPECT_EQ(embed_range(kTag, 1000, 1000), std::nullopt);
  EXPECT_EQ(embed_range(kTag, 1000, 500), std::nullopt);

  EXPECT_EQ(identify_range(kTag, 2000, 4000), std::nullopt) << "a start beyond the held audio";
  auto a = identify_range(kTag, 0, 1000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "spk-1");
  // The voice that starts a cluster scores exactly 1. The second request is measured against that
  // cluster, so its score is only expected to be high.
  EXPECT_EQ(a->score, 1.0f);
  auto b = identify_range(kTag, 1000, 2000);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, "spk-1") << "identification joined the live cluster";
  EXPECT_GT(b->score, 0.9f);
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
}

TEST(DiarizerService, BeyondTheBufferCapAudioIsStillSegmented) {
  auto c = std::make_shared<Collected>();
  ThreadDeps deps = logmel_deps();
  deps.buffer_max_samples = 16000;  // 1 s
  ASSERT_TRUE(start(kTag, collect(c), deps));
  auto audio = quiet(1500);
  test::append(audio, tone(800));
  test::append(audio, quiet(500));
  feed_in(audio, 1600);
  // The 500 ms of quiet closes the segment without a stop, so the requests below meet a running
  // diarizer. Their nullopt then comes from the cap and not from a missing thread.
  ASSERT_TRUE(c->wait_events(1));
  EXPECT_EQ(times(c->get()), (std::vector<std::pair<uint64_t, uint64_t>>{{1500, 2300}}));
  EXPECT_EQ(embed_range(kTag, 1500, 2300), std::nullopt);
  EXPECT_EQ(identify_range(kTag, 1500, 2300), std::nullopt);
  EXPECT_TRUE(embed_range(kTag, 0, 5000)) << "limited to the first second";
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
}

TEST(DiarizerService, SlowAnswersGiveFailureValuesAfterTheTimeOut) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ThreadDeps deps;
  deps.offline_diarize = no_offline_engine();
  deps.make_embedder = [gate] { return std::make_unique<GateEmbedder>(gate); };
  deps.load_roster = [] { return std::vector<EnrolledSpeaker>{}; };
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), deps));
  // Quiet audio closes no segment, so the first embedding asked of the gated embedder is that of
  // the request below. That request blocks the thread, and the next two time out waiting behind
  // it.
  feed_in(quiet(1000), 1600);
  EXPECT_EQ(embed_range(kTag, 0, 500, 50ms), std::nullopt) << "the thread is stuck in the embedder";
  EXPECT_EQ(identify_range(kTag, 0, 500, 50ms), std::nullopt);
  EXPECT_TRUE(take_merges(kTag, 50ms).empty());
  release.set_value();
  // Late answers went nowhere; the thread serves the next request normally.
  auto v = embed_range(kTag, 0, 500);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<float>{1.0f, 0.0f}));
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
}

TEST(DiarizerService, RelabelsQueueUntilTakenAndRosterReloadsReachTheThread) {
  // Segment 1 starts spk-1; segment 2 (0.66 to it) grows it; the reloaded roster's template
  // then resembles the grown centroid, so segment 3 relabels the cluster.
  const std::vector<float> x{1, 0, 0};
  const float s = 0.66f;
  // Completes e2 to unit length, so its dot product with x is exactly its first component: 0.66 *
  // 0.66 + 0.7513 * 0.7513 is about 1.
  const std::vector<float> e2{s, std::sqrt(1 - s * s), 0};
  std::vector<float> centroid = blend(x, e2, 0.7f);
  unit_scale(centroid);
  // Segment 3 is e2 again, so the centroid is blended a second time to reach the state in which
  // the roster is compared with it.
  centroid = blend(centroid, e2, 0.7f);
  unit_scale(centroid);
  // The centroid is a unit vector with no third component, so this template is a unit vector too
  // and has a similarity of 0.61 to it. Its similarity to e2 alone is lower, because e2 and the
  // centroid differ.
  std::vector<float> t{0.61f * centroid[0], 0.61f * centroid[1], std::sqrt(1 - 0.61f * 0.61f)};
  auto roster = std::make_shared<std::vector<EnrolledSpeaker>>();
  ThreadDeps deps = scripted_deps({x, e2, e2});
  // The loader reads through the shared pointer at each call, so the test can change the roster
  // between the start and the reload.
  deps.load_roster = [roster] { return *roster; };
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), deps));

  test::StderrCapture err;
  auto segment = [] {
    auto a = tone(600);
    test::append(a, quiet(400));
    return a;
  };
  feed_in(segment(), 1600);
  feed_in(segment(), 1600);
  // Both segments must be finished before the roster changes; otherwise segment 2 could already
  // meet the new templates.
  ASSERT_TRUE(c->wait_events(2));
  EXPECT_TRUE(take_merges(kTag).empty());

  *roster = {{"9", "Zoe", {0, 0, 1}}, {"7", "Carol", t}};
  reload_roster_all();
  EXPECT_TRUE(take_merges(kTag).empty());  // served after the reload: a barrier
  EXPECT_TRUE(err.contains("[voiceprint] roster reloaded (2)\n")) << err.text();

  feed_in(segment(), 1600);
  ASSERT_TRUE(c->wait_events(3));
  const auto events = c->get();
  EXPECT_EQ(events[0].speaker_id, "spk-1");
  EXPECT_EQ(events[1].speaker_id, "spk-1");
  EXPECT_EQ(events[2].speaker_id, "roster:7");
  EXPECT_EQ(events[2].speaker_name, "Carol");
  EXPECT_TRUE(events[2].matched);
  EXPECT_EQ(take_merges(kTag), (std::vector<MergePair>{{"spk-1", "roster:7"}}));
  EXPECT_TRUE(take_merges(kTag).empty()) << "taken merges are gone";
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
}

TEST(DiarizerService, ReloadWithoutADiarizerDoesNothing) {
  test::StderrCapture err;
  reload_roster_all();
  set_active_groups({"team"});
  EXPECT_FALSE(err.contains("roster reloaded"));
}

TEST(DiarizerService, DiagnosticLinesWhenLoggingIsOn) {
  ::setenv("ORVELLE_DIAR_LOG", "1", 1);  // read once, at first use in this process
  // The empty vector stands for an embedding that is not ready. The first segment, at 0 to 600 ms,
  // is skipped and uses up no id, so the second, at 1000 to 1600 ms, is still spk-1.
  ThreadDeps deps = scripted_deps({{}, {1.0f, 0.0f}});
  auto c = std::make_shared<Collected>();
  test::StderrCapture err;
  ASSERT_TRUE(start(kTag, collect(c), deps));
  for (int i = 0; i < 2; ++i) {
    auto a = tone(600);
    test::append(a, quiet(400));
    feed_in(a, 1600);
  }
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
  EXPECT_EQ(times(c->get()), (std::vector<std::pair<uint64_t, uint64_t>>{{1000, 1600}}))
      << "a segment without an embedding gives no event";
  EXPECT_TRUE(err.contains("[diar] skipped 600 ms region (embedding not ready)\n")) << err.text();
  EXPECT_TRUE(err.contains("[diar] spk-1 score=1.00 dur=600ms matched=false\n")) << err.text();
}

TEST(DiarizerService, MessagesOfLaterWorkAreAcceptedAndAnswered) {
  auto c = std::make_shared<Collected>();
  ASSERT_TRUE(start(kTag, collect(c), logmel_deps()));
  feed_in(test::speech(test::kLowVoice, 12000), 16000);  // more than 10 s: Stop runs the pass
  enroll_live(kTag, "spk-1", "Ann");
  EXPECT_FALSE(enroll_range(kTag, 0, 2000, "Ann"));
  EXPECT_TRUE(diarize_window(kTag, 0, 2000).empty());
  stop(kTag);
  ASSERT_TRUE(c->wait_end());
  // The offline engine of logmel_deps returns an error, so the pass at Stop adds no final events
  // and the live ones remain.
  for (const auto& e : c->get()) EXPECT_FALSE(e.final);
  EXPECT_FALSE(c->get().empty());
}

}  // namespace
}  // namespace orvelle::diarize
