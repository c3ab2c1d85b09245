// The end-of-session pass's naming, merging and absorbing, with a fake embedder that answers a
// chosen vector for each offline segment.
#include "diarize/final_pass.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/vector_math.h"
#include "stderr_capture.h"

namespace orvelle::diarize {
namespace {

using offline::FinalSegment;

// Answers the vector registered for the marker value that fills a stretch (its first sample).
class MarkerEmbedder final : public SpeakerEmbedder {
 public:
  // Keyed by piece number: run() fills piece i with the sample value (i + 1) / 10000, so piece 3
  // is found under key 3.
  std::map<long, std::vector<float>> table;
  std::vector<float> embed(std::span<const float> samples) override {
    if (samples.empty()) return {};
    // Rounding is needed because a value such as 0.0003f times 10000 is not exactly 3. Silence
    // rounds to key 0, which run() leaves unregistered, so it yields an empty embedding.
    auto it = table.find(std::lround(samples[0] * 10000.0f));
    return it == table.end() ? std::vector<float>{} : it->second;
  }
};

struct Piece {
  uint64_t start_ms, end_ms;
  int32_t speaker;
  std::vector<float> v;  // empty: the embedder gives nothing
};

// Runs the pass over audio laid out from `pieces` (each stretch marked with its own value).
struct Outcome {
  std::vector<DiarEvent> events;
  std::string log;
};
// Lays the pieces out as marked audio, runs the pass over them once and returns its events
// together with what it wrote to stderr.
Outcome run(const std::vector<Piece>& pieces, const std::vector<EnrolledSpeaker>& roster, size_t live_clusters,
        uint64_t audio_ms = 0) {
  MarkerEmbedder emb;
  std::vector<FinalSegment> segs;
  // The caller's audio_ms is a minimum: the audio is stretched to the latest piece end, so no
  // piece built here is clipped.
  for (const auto& p : pieces) audio_ms = std::max(audio_ms, p.end_ms);
  // 16 samples per millisecond, so times in ms convert to sample positions by a factor of 16.
  std::vector<float> audio(audio_ms * 16, 0.0f);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    // Numbering starts at 1 so that no piece shares the value 0 with the silence between pieces.
    const float marker = static_cast<float>(i + 1) / 10000.0f;
    for (uint64_t k = p.start_ms * 16; k < std::min<uint64_t>(p.end_ms * 16, audio.size()); ++k) audio[k] = marker;
    emb.table[static_cast<long>(i + 1)] = p.v;
    segs.push_back({p.start_ms, p.end_ms, p.speaker});
  }
  // The capture has to exist before the pass runs, or its log lines would be missed; the log field
  // starts empty and is filled once the events are in.
  test::StderrCapture err;
  Outcome r{final_pass_events(audio, segs, roster, emb, live_clusters), ""};
  r.log = err.text();
  return r;
}

std::vector<std::string> ids(const std::vector<DiarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.speaker_id);
  return out;
}

// Takes its argument by value, because unit_scale works in place and the caller's vector must stay
// as it was.
std::vector<float> unit(std::vector<float> v) {
  unit_scale(v);
  return v;
}

// A vector whose similarity to (1, 0), computed as the pass computes it, is exactly `target`.
std::vector<float> at_similarity(float target) {
  const std::vector<float> x{1.0f, 0.0f};
  // Pythagoras gives y for a unit vector, about 0.7513 for 0.66, but float rounding can leave the
  // computed similarity a step or so off the target.
  float y = std::sqrt(1.0f - target * target);
  for (int i = 0; i < 100000; ++i) {
    std::vector<float> v{target, y};
    const float s = prefix_similarity(x, v);
    // The comparison is exact on purpose: the vector is used to stand right on a threshold, where
    // the smallest error would change the outcome.
    if (s == target) return v;
    // Moves y by one representable float at a time. Too high a similarity means the vector leans
    // too close to the x axis, so y grows; too low, and it shrinks.
    y = s > target ? std::nextafter(y, 2.0f) : std::nextafter(y, 0.0f);
  }
  ADD_FAILURE() << "no vector at similarity " << target;
  return {};
}

class FinalPass : public testing::Test {
 protected:
  void SetUp() override { ::setenv("ORVELLE_DIAR_LOG", "1", 1); }  // read once, at first use
};

TEST_F(FinalPass, NoSegmentsNoEvents) {
  // Twenty seconds of silence and a live count of 3 still give neither events nor log lines when
  // there are no segments.
  const Outcome r = run({}, {}, 3, 20'000);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.log, "");
}

TEST_F(FinalPass, RosterNamesPiecesFromTheFixedThreshold) {
  const std::vector<EnrolledSpeaker> roster{
      {"7", "Ann", {1.0f, 0.0f}},
      {"8", "Ann twin", {1.0f, 0.0f}},      // equal similarity: the first in roster order names
      {"9", "Long", {1.0f, 0.0f, 0.0f}},    // another length is never a candidate
  };
  // 0.66 is just enough for a name and 0.6599 is not. The unnamed pieces take the label of their
  // offline speaker, numbered from one: speaker 1 becomes ospk-2. Each speaker here has two
  // pieces, yet pieces are named one by one, not per speaker.
  const Outcome r = run({{0, 2000, 0, at_similarity(0.66f)},
                     {2000, 4000, 1, at_similarity(0.6599f)},
                     {4000, 6000, 0, {1.0f, 0.0f}},
                     {6000, 8000, 1, {1.0f, 0.0f, 0.0f, 0.0f}}},
                    roster, 2);
  ASSERT_EQ(r.events.size(), 4u);
  EXPECT_EQ(r.events[0].speaker_id, "roster:7");
  EXPECT_EQ(r.events[0].speaker_name, "Ann");
  EXPECT_EQ(r.events[0].score, 0.66f);
  EXPECT_TRUE(r.events[0].matched);
  EXPECT_EQ(r.events[1].speaker_id, "ospk-2");
  EXPECT_EQ(r.events[1].speaker_name, std::nullopt);
  EXPECT_EQ(r.events[1].score, 0.0f);
  EXPECT_FALSE(r.events[1].matched);
  EXPECT_EQ(r.events[2].speaker_id, "roster:7");
  EXPECT_EQ(r.events[3].speaker_id, "ospk-2") << "no roster entry of its length";
  for (const auto& e : r.events) EXPECT_TRUE(e.final);
  EXPECT_TRUE(r.log.find("[diar-offline] roster:7 0-2000ms score=0.66\n") != std::string::npos) << r.log;
}

TEST_F(FinalPass, AllPiecesNamedMakeNoAggregates) {
  // A live count of 0 and two short single pieces would lead to merging or absorbing if the pieces
  // were unnamed. Having roster names keeps them out of both steps.
  const Outcome r = run({{0, 500, 0, {1, 0}}, {500, 900, 1, {0, 1}}},
                    {{"1", "Ann", {1, 0}}, {"2", "Bob", {0, 1}}}, 0);
  EXPECT_EQ(ids(r.events), (std::vector<std::string>{"roster:1", "roster:2"}));
  for (const auto& e : r.events) {
    EXPECT_TRUE(e.matched);
    EXPECT_TRUE(e.final);
  }
  EXPECT_EQ(r.log.find("merge"), std::string::npos);
  EXPECT_EQ(r.log.find("absorb"), std::string::npos);
}

TEST_F(FinalPass, UnnamedSpeakersMergeDownToTheLiveCount) {
  struct Case {
    size_t live_clusters;
    size_t speakers;
    size_t labels_left;
  };
  // The number of labels left is the live count held between 1 and 12, and never more than the
  // speakers present: 0 becomes 1, 5 leaves all 3, and 20 with 14 speakers stops at 12.
  const Case cases[] = {{0, 3, 1}, {1, 3, 1}, {2, 3, 2}, {5, 3, 3}, {20, 14, 12}};
  for (const auto& c : cases) {
    std::vector<Piece> pieces;
    uint64_t t = 0;
    for (int32_t s = 0; s < static_cast<int32_t>(c.speakers); ++s) {
      std::vector<float> v(c.speakers, 0.0f);
      v[static_cast<size_t>(s)] = 1.0f;  // every speaker unlike every other
      // Two pieces and 2000 ms for each speaker keep them from counting as fragments, so merging
      // alone brings the number down.
      for (int k = 0; k < 2; ++k, t += 1000) pieces.push_back({t, t + 1000, s, v});
    }
    const Outcome r = run(pieces, {}, c.live_clusters);
    const auto got = ids(r.events);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), c.labels_left) << c.live_clusters;
    EXPECT_EQ(got.front(), "ospk-1") << "merges fold into the earlier label";
  }
}

TEST_F(FinalPass, MergeTakesTheMostSimilarPair) {
  // Totals order the list A (6 s), B (4 s), C (2 s); B and C are alike, A is not.
  const Outcome r = run({{0, 3000, 0, {1, 0, 0}}, {3000, 6000, 0, {1, 0, 0}},
                     {6000, 8000, 1, {0, 1, 0}}, {8000, 10000, 1, {0, 1, 0}},
                     {10000, 11000, 2, unit({0, 1, 0.2f})}, {11000, 12000, 2, unit({0, 1, 0.2f})}},
                    {}, 2);
  EXPECT_EQ(ids(r.events), (std::vector<std::string>{"ospk-1", "ospk-1", "ospk-2", "ospk-2", "ospk-2", "ospk-2"}));
  EXPECT_NE(r.log.find("[diar-offline] merge ospk-3 -> ospk-2 (sim=0.98)\n"), std::string::npos) << r.log;
}

TEST_F(FinalPass, FragmentsAreAbsorbedIntoTheirNearestSpeaker) {
  // Three one-piece speakers and target 3: no merge, then fragments fold until one is left.
  Outcome r = run({{0, 3000, 0, {1, 0, 0}}, {3000, 5000, 1, unit({0.8f, 0.6f, 0})}, {5000, 6000, 2, {0, 0, 1}}}, {}, 3);
  EXPECT_EQ(ids(r.events), (std::vector<std::string>{"ospk-2", "ospk-2", "ospk-2"}));
  EXPECT_NE(r.log.find("[diar-offline] absorb ospk-1 (1x3000ms)\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("[diar-offline] absorb ospk-3 (1x1000ms)\n"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("merge"), std::string::npos);

  // Five pieces of 1,199 ms in all are a fragment; two pieces of 1,200 ms are not.
  std::vector<Piece> pieces{{0, 4000, 0, {1, 0, 0}}, {4000, 8000, 0, {1, 0, 0}}};
  // Four pieces of 240 ms and one of 239 ms make 1199 ms, one short of the limit.
  for (int k = 0; k < 5; ++k) {
    const uint64_t s = 8000 + static_cast<uint64_t>(k) * 240;
    pieces.push_back({s, s + (k == 4 ? 239u : 240u), 1, unit({1, 0.1f, 0})});
  }
  // 600 + 600 = 1200 ms, exactly at the limit, so this speaker stays although it resembles no
  // other.
  pieces.push_back({10000, 10600, 2, {0, 0, 1}});
  pieces.push_back({10600, 11200, 2, {0, 0, 1}});
  r = run(pieces, {}, 3);
  const auto got = ids(r.events);
  // Two pieces of its own plus the five absorbed ones, whose similarity to ospk-1 is about 0.995.
  EXPECT_EQ(std::count(got.begin(), got.end(), "ospk-1"), 7) << "the fragment joins its nearest";
  EXPECT_EQ(std::count(got.begin(), got.end(), "ospk-3"), 2) << "1,200 ms in two pieces stays";
  EXPECT_NE(r.log.find("[diar-offline] absorb ospk-2 (5x1199ms)\n"), std::string::npos) << r.log;
}

TEST_F(FinalPass, PiecesWithoutEmbeddingKeepOrFollowTheirLabel) {
  // Speakers 0 and 2 merge under ospk-3, since the piece without an embedding adds nothing to
  // speaker 0's total: 4 s against 6 s. That piece still follows its speaker's label to ospk-3.
  // Speaker 1 has no embedding at all, so it takes no part in the merge and keeps ospk-2. The
  // all-zero template has similarity 0 to everything and names nobody.
  const Outcome r = run({{0, 2000, 0, {1, 0}}, {2000, 4000, 0, {}}, {4000, 6000, 1, {}}, {6000, 8000, 0, {1, 0}},
                     {8000, 11000, 2, {0, 1}}, {11000, 14000, 2, {0, 1}}},
                    {{"1", "Ann", {0.0f, 0.0f}}}, 1);
  EXPECT_EQ(ids(r.events),
            (std::vector<std::string>{"ospk-3", "ospk-3", "ospk-2", "ospk-3", "ospk-3", "ospk-3"}));
  EXPECT_EQ(r.events[2].score, 0.0f);
  EXPECT_FALSE(r.events[2].matched);
}

TEST_F(FinalPass, SegmentsOutsideTheAudioAreDroppedOrClipped) {
  MarkerEmbedder emb;
  emb.table[1] = {1, 0};
  std::vector<float> audio(16 * 1000, 0.0001f);  // 1 s, all marker 1
  // One segment runs past the end, one starts exactly at the end (1000 ms) and one has zero
  // length; the first alone gives an event.
  const std::vector<FinalSegment> segs{{500, 4000, 0}, {1000, 2000, 1}, {900, 900, 0}};
  const auto events = final_pass_events(audio, segs, {}, emb, 1);
  ASSERT_EQ(events.size(), 1u) << "a segment starting at the end of the audio is dropped";
  EXPECT_EQ(events[0].start_ms, 500u);
  EXPECT_EQ(events[0].end_ms, 4000u) << "the piece keeps the segment's own times";
}

TEST_F(FinalPass, TiesAreBrokenByFirstAppearance) {
  // Equal totals and equal (zero) similarities: the speaker heard first keeps its label, on
  // every run.
  const std::vector<Piece> pieces{{0, 1000, 2, {1, 0, 0}}, {1000, 2000, 0, {0, 1, 0}}, {2000, 3000, 1, {0, 0, 1}},
                                  {3000, 4000, 2, {1, 0, 0}}, {4000, 5000, 0, {0, 1, 0}}, {5000, 6000, 1, {0, 0, 1}}};
  const Outcome first = run(pieces, {}, 1);
  // Speaker 2 is heard first, so its label ospk-3 survives: labels come from the offline speaker
  // number, not from the order of appearance.
  EXPECT_EQ(ids(first.events), std::vector<std::string>(6, "ospk-3"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ids(run(pieces, {}, 1).events), ids(first.events));
}

TEST_F(FinalPass, AFailedOfflineDiarizationSkipsThePass) {
  int roster_loads = 0;
  Diarizer d({}, std::make_unique<MarkerEmbedder>(), Thresholds::from(0.62f, 0.5f));
  d.set_final_pass_deps({[](std::span<const float>) -> Result<std::vector<FinalSegment>> {
                           // The log line shows the outer context and not the inner "no network"
                           // text.
                           return Error("no network").context("download segmentation model");
                         },
                         [&] {
                           ++roster_loads;
                           return std::vector<EnrolledSpeaker>{};
                         }});
  test::StderrCapture err;
  EXPECT_TRUE(d.final_pass(std::vector<float>(160000, 0.0f)).empty());
  EXPECT_EQ(err.text(), "[diar-offline] skipped: download segmentation model\n");
  // The roster is loaded after the offline diarization has succeeded, so a failed one costs no
  // load.
  EXPECT_EQ(roster_loads, 0);

  // The new dependencies replace the failing ones on the same Diarizer. The audio is silence,
  // which has no registered vector, so just the number of roster loads is of interest here.
  d.set_final_pass_deps({[](std::span<const float>) -> Result<std::vector<FinalSegment>> {
                           return std::vector<FinalSegment>{{0, 1000, 0}};
                         },
                         [&] {
                           ++roster_loads;
                           return std::vector<EnrolledSpeaker>{};
                         }});
  d.final_pass(std::vector<float>(160000, 0.0f));
  d.final_pass(std::vector<float>(160000, 0.0f));
  EXPECT_EQ(roster_loads, 2) << "a fresh roster at every run";
}

}  // namespace
}  // namespace orvelle::diarize
